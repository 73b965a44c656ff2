// The views of the signed-in application (explorer, pins, trash, transfers, previews, settings,
// search) join the page here. Each may give:
//   wire()   at start, after the title bar and the sign-in screen are wired;
//   ready()  at start, after the sidebar and the theme, just before the start sequence (boot);
//   enter()  when the application is entered, after the host text and the usage meter;
// both run in the order of registration, which main.js fixes.
const views = [];

export function registerView(view) {
  views.push(view);
}

export function wireViews() {
  for (const view of views) view.wire?.();
}

export function readyViews() {
  for (const view of views) view.ready?.();
}

export function enterViews() {
  for (const view of views) {
    try {
      view.enter?.();
    } catch (e) {
      console.error(e);
    }
  }
}
