// The page's linter: ESLint's recommended rules and a few that fit this code, over the page's
// modules (ui/src/), the scripts the shells inject (ui/bridge/), the page's tests and the build's
// page tools. Run by ctest -L lint, or npx eslint ui tests/ui tests/e2e tools from the top.
import js from '@eslint/js';
import globals from 'globals';

// What every file of the page and its tests holds to beyond the recommended rules.
const common = {
  'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true }],
  'no-var': 'error',
  'prefer-const': 'error',
  eqeqeq: ['error', 'always'],
  'no-implicit-coercion': ['error', { boolean: false }], // !!x stays; +x and '' + x do not
  'no-eval': 'error',
  'no-implied-eval': 'error',
  'no-new-func': 'error',
};

// The page's own modules besides: no name hides one of an outer scope (a module's helpers are
// short names like count or text), and no markup the page writes carries what its content-security
// policy refuses.
const page = {
  ...common,
  'no-shadow': 'error',
  'no-restricted-syntax': ['error', {
    // An attribute's value in the page's markup stands in double quotes (\x22).
    selector: 'Literal[value=/\\s(style|on[a-z]+)=\\x22/], TemplateElement[value.raw=/\\s(style|on[a-z]+)=\\x22/]',
    message: 'the page\'s policy forbids style="…" and on…="…" in markup: set them from the script instead',
  }],
};

export default [
  { ignores: ['build*/**', 'node_modules/**', 'dist/**', 'test-artifacts/**'] },
  js.configs.recommended,
  {
    files: ['ui/src/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.browser } },
    rules: page,
  },
  {
    // Scripts, not modules: each is filled in by a shell and injected as it is. The placeholders
    // stand for the values the shell puts in.
    files: ['ui/bridge/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        __CV_TRANSPORT__: 'readonly',
        __CV_SHELL__: 'readonly',
        __CV_ASSET_BASE__: 'readonly',
        __CV_ASSET_QUERY__: 'readonly',
        __CV_HANDLER__: 'readonly',
        __CV_KEY__: 'readonly',
        __CV_BRIDGE__: 'readonly',
      },
    },
    rules: common,
  },
  {
    files: ['tests/ui/**/*.mjs', 'tests/e2e/**/*.mjs', 'tools/**/*.mjs', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node } },
    rules: common,
  },
  {
    // Functions the e2e tests hand to page.evaluate run in the page.
    files: ['tests/e2e/**/*.mjs'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
];
