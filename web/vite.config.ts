import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import pageFiles from './page-files.json';

// The executable embeds exactly three files under fixed names, so the output names carry no content hash
// of their own: one script bundle, one style sheet, the document, named in page-files.json.
// The page ships on preact's React compatibility layer: the same components and the same UI library, at a
// fraction of react-dom's size and start-up cost. The component tests keep React, the library's reference
// runtime; the window tests run the bundle as it ships.
const compat = [
  { find: /^react-dom\/client$/, replacement: 'preact/compat/client' },
  { find: /^react-dom$/, replacement: 'preact/compat' },
  { find: /^react\/jsx-runtime$/, replacement: 'preact/jsx-runtime' },
  { find: /^react\/jsx-dev-runtime$/, replacement: 'preact/jsx-dev-runtime' },
  { find: /^react$/, replacement: 'preact/compat' },
];

// The UI library's virtual lists are never used here: their dependency is left out, in the bundle and in
// the tests alike.
const noVirtualLists = {
  find: /^@tanstack\/react-virtual$/,
  replacement: fileURLToPath(new URL('./src/shims/noVirtualLists.ts', import.meta.url)),
};

export default defineConfig(({ command }) => ({
  base: '/',
  esbuild: { jsx: 'automatic' },
  resolve: { alias: [noVirtualLists, ...(command === 'build' ? compat : [])] },
  build: {
    outDir: '../dist-react',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    rollupOptions: {
      // The UI library marks its modules for server rendering, which a bundle for one page ignores.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        entryFileNames: pageFiles.script,
        chunkFileNames: pageFiles.script,
        assetFileNames: pageFiles.style,
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // The suite runs beside the native build and tests; a busy machine must not fail a slow keystroke.
    testTimeout: 30_000,
  },
}));
