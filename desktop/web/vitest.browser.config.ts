import { defineConfig } from 'vitest/config';

// The browser rig: real Chromium against the built page, a fixture page, the stdio dispatcher and
// the test server. Scenarios run one at a time.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['browser/**/*.test.ts'],
    globalSetup: ['browser/build.ts'],
    fileParallelism: false,
    // Scenarios group several steps over one setup; a loaded two-core runner needs the room.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
