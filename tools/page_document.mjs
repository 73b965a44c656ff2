// Writes the page document with the Subresource Integrity digest of its script, so that a
// content-security policy that allows the script by its digest lets it run.
//   node tools/page_document.mjs <index.html> <script file> <script path> <output>
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const [input, scriptFile, scriptPath, output] = process.argv.slice(2);
if (!output) {
  console.error('usage: page_document.mjs <index.html> <script file> <script path> <output>');
  process.exit(2);
}
const html = readFileSync(input, 'utf8');
const digest = `sha256-${createHash('sha256').update(readFileSync(scriptFile)).digest('base64')}`;
const tag = new RegExp(`<script\\b([^>]*?)\\ssrc="${scriptPath.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}"`);
if (!tag.test(html) || /\sintegrity=/.test(html.match(tag)[0])) {
  console.error(`page_document.mjs: ${input} has no script tag for ${scriptPath} without an integrity attribute`);
  process.exit(1);
}
writeFileSync(output, html.replace(tag, (whole) => `${whole} integrity="${digest}"`));
