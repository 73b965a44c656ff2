// What the page tests find on the page: the explorer's items and their names, the notices, and
// the texts of elements by id, with the waits that go with them.

// The explorer's item of this name (a name with quotes or backslashes included).
export const item = (page, name) => page.locator(`#file-list .file-item[data-name="${name.replace(/["\\]/g, '\\$&')}"]`);

// An action button of an item ("download", "rename", "view", "delete").
export const itemButton = (page, name, act) => item(page, name).locator(`.file-actions [data-act="${act}"]`);

// The names of the items the explorer lists, in its order.
export const listedNames = (page) => page.locator('#file-list .file-item').evaluateAll((els) => els.map((e) => e.dataset.name));

// The names of the selected items, in the list's order.
export const selectedNames = (page) =>
  page.locator('#file-list .file-item.selected').evaluateAll((els) => els.map((e) => e.dataset.name));

// The text of the element with this id.
export const textOf = (page, id) => page.locator(`#${id}`).textContent();

// Resolves once the element with this id holds exactly this text.
export const waitText = (page, id, want) =>
  page.waitForFunction(([i, w]) => document.getElementById(i).textContent === w, [id, want]);

// The notices of a kind ("info", "ok", "error"; any kind when empty).
export const notices = (page, kind = '') => page.locator(`#toast-container .toast${kind ? `.${kind}` : ''}`);

// The first notice of a kind that holds this text.
export const notice = (page, text, kind = '') => notices(page, kind).filter({ hasText: text }).first();

// Resolves once a notice of a kind that holds this text is shown.
export const noticeShown = (page, text, kind = '') => notice(page, text, kind).waitFor();
