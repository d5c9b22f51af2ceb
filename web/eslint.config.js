// SPDX-License-Identifier: MIT
// ESLint over the page's front end and its build-time scripts: the
// recommended rules. The modules run in the browser, sw.js as its service
// worker; the .mjs scripts run under node at build time.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['*.js'],
    languageOptions: {
      sourceType: 'module',
      globals: { ...globals.browser, createWirequill: 'readonly' },
    },
  },
  {
    files: ['sw.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.serviceworker } },
  },
  {
    files: ['*.mjs', 'eslint.config.js'],
    languageOptions: { sourceType: 'module', globals: globals.node },
  },
];
