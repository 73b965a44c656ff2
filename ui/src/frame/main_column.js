// Which view fills the main column beside the sidebar: the explorer (`app`) or the trash view.
// The sidebar link of the view shown carries `active`.
import { byId, setShown } from './dom.js';

const explorerLinks = () => document.querySelectorAll('.sidebar-nav a[data-page="explorer"]');

export const isTrashShown = () => !byId('trash-view').hidden;

// The explorer's scrolling area: the body below its bars (its `main`), whose scroll the
// selection bar and the detail panel stay in view of.
const explorerScroller = () => document.querySelector('#app .main');

// The main column back at its top (below the narrow layout's width the document scrolls instead).
export function scrollMainToTop() {
  const scroller = explorerScroller();
  if (scroller) scroller.scrollTop = 0;
  byId('app').scrollTop = 0;
  if (document.scrollingElement) document.scrollingElement.scrollTop = 0;
}

// page: "explorer" or "trash".
export function showPage(page) {
  const trash = page === 'trash';
  setShown(byId('app'), !trash);
  setShown(byId('trash-view'), trash);
  byId('trash-link').classList.toggle('active', trash);
  for (const link of explorerLinks()) link.classList.toggle('active', !trash);
}

// The sidebar's explorer links show the explorer instead of following their "#" address.
export function wireExplorerLinks() {
  for (const link of explorerLinks()) {
    link.addEventListener('click', (e) => {
      e.preventDefault();
      showPage('explorer');
    });
  }
}
