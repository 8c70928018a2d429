import { defineConfig } from 'vitest/config';
import pageFiles from './page-files.json';

// The executable embeds exactly three files under fixed names, so the output names carry no content hash
// of their own: one script bundle, one style sheet, the document, named in page-files.json.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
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
});
