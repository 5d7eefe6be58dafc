/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build output (dist/) becomes the desktop program's embedded asset table: relative
// references, one stylesheet, icons copied unhashed from public/assets/.
export default defineConfig({
  base: './',
  plugins: [react()],
  define: { __TESSARY_BUILD_OS__: JSON.stringify(process.platform) },
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'tests/**/*.test.ts'],
    setupFiles: ['src/testing/setup.ts'],
    restoreMocks: true,
    // The suite shares the machine with the C++ tests and the browser rig under ctest -j; a loaded
    // two-core runner needs far more than the default five seconds for the larger component
    // tests, and far more than the default second for a poll.
    testTimeout: 60_000,
    expect: { poll: { timeout: 20_000 } },
  },
});
