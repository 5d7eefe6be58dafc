import { defineConfig } from 'vitest/config';

// The browser rig: real Chromium against the built page, a fixture page, the stdio dispatcher and
// the test server. Scenarios run one at a time.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['browser/**/*.test.ts'],
    globalSetup: ['browser/build.ts'],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
