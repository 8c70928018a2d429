// The theme choice: kept in local storage, applied to the document as "dark" or "light".

export type Appearance = 'system' | 'dark' | 'light';
export type Theme = 'dark' | 'light';

export const APPEARANCE_KEY = 'velkaris.appearance';
const DARK_QUERY = '(prefers-color-scheme: dark)';

// The stored choice; anything else, or storage that cannot be read, counts as "system".
export function readAppearance(): Appearance {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(APPEARANCE_KEY);
  } catch {
    stored = null;
  }
  return stored === 'dark' || stored === 'light' ? stored : 'system';
}

export function storeAppearance(choice: Appearance): void {
  try {
    localStorage.setItem(APPEARANCE_KEY, choice);
  } catch {
    // A choice that cannot be kept still applies to this page.
  }
}

export function systemPrefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
}

export function themeFor(choice: Appearance, prefersDark: boolean): Theme {
  if (choice === 'dark' || choice === 'light') return choice;
  return prefersDark ? 'dark' : 'light';
}

// Sets the document's theme attribute for `choice`.
export function applyAppearance(choice: Appearance): void {
  document.documentElement.dataset.theme = themeFor(choice, systemPrefersDark());
}

// Calls `changed` whenever the system's colour scheme changes; the returned function stops it.
export function watchSystemScheme(changed: () => void): () => void {
  if (typeof matchMedia !== 'function') return () => undefined;
  const query = matchMedia(DARK_QUERY);
  query.addEventListener('change', changed);
  return () => query.removeEventListener('change', changed);
}

// The body's platform mark: "darwin", "windows" or "linux" (the Inspection's "macos" is "darwin").
export function markPlatform(platform: string): void {
  const lower = platform.toLowerCase();
  document.body.dataset.platform =
    lower === 'macos' || lower === 'darwin' || /mac/.test(lower) ? 'darwin' : /win/.test(lower) ? 'windows' : 'linux';
}
