// Run before every test file: a clean page, storage and native side after each test.
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { uninstallFakeNative } from './fakeNative';

afterEach(() => {
  cleanup();
  uninstallFakeNative();
  try {
    localStorage.clear();
  } catch {
    // no storage in this environment
  }
  delete document.documentElement.dataset.theme;
});
