import { defineConfig } from 'vitest/config';

// The browser rig: real Chromium against the built page, a fixture page, the stdio dispatcher and
// the test server. Scenarios run one at a time.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['browser/**/*.test.ts'],
    globalSetup: ['browser/build.ts'],
    fileParallelism: false,
    // Scenarios group several steps over one setup; a loaded two-core runner needs the room, and
    // so does every wait inside them: a poll gives up after 30 s, not the default second.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000 } },
  },
});
