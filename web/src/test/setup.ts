// Run before every test file: the message handler the page's code takes as it starts; a clean page, storage
// and native side after each test.
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { installMessageHandler, uninstallFakeNative } from './fakeNative';

installMessageHandler();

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
