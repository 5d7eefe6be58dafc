import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { clearImageCache } from '../shell/api/images';
import { installBridge } from '../shell/bridge';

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
