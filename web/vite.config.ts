import { defineConfig } from 'vitest/config';

// The executable embeds exactly three files under fixed names, so the output names carry no content hash
// of their own: one script bundle, one style sheet, the document.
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
      output: {
        entryFileNames: 'assets/index-kV1BRwbl.js',
        chunkFileNames: 'assets/index-kV1BRwbl.js',
        assetFileNames: 'assets/index-CF059L4y.css',
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
