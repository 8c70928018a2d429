// What the Claude Desktop tests share: a DesktopState as the native side answers it, with no stored
// configuration unless told otherwise.
import type { DesktopState } from '../types';

export function desktopState(overrides: Partial<DesktopState> = {}): DesktopState {
  return {
    profilePath: '/c/Claude-3p/configLibrary/entry.json',
    configured: false,
    models: [],
    baseUrl: null,
    model: null,
    hasKey: false,
    apiKey: null,
    modelDiscovery: true,
    context1m: true,
    allowAllWebsites: false,
    ...overrides,
  };
}
