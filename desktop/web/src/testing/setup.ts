import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { clearImageCache } from '../shell/api/images';
import { installBridge } from '../shell/bridge';

// findBy… and waitFor give up after 20 s rather than one: the suite runs beside the whole build's
// tests on a loaded machine.
configure({ asyncUtilTimeout: 20_000 });

afterEach(() => {
  cleanup();
  installBridge(null);
  delete window.__TESSARY_BRIDGE__;
  clearImageCache();
  try {
    localStorage.clear();
  } catch {
    // Some tests replace the storage.
  }
});
