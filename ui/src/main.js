// The page's entry module; the bundler follows its imports into one script.
import { PRODUCT_NAME } from './brand.js';

document.addEventListener('DOMContentLoaded', () => {
  const heading = document.createElement('h1');
  heading.className = 'brand';
  heading.textContent = PRODUCT_NAME;
  document.body.append(heading);
});
