// The preset gateway origins and the further known origin, from the one settings file the native
// latency probe is built from too (so the measurement's keys are these texts).
import settings from '../../desktop/src/network/gateways.json';

// https origins without a path, the maker's own gateway first.
export const PRESET_ORIGINS: readonly string[] = settings.presets;

// Origins that count as the maker's gateway: the presets and the further known origin.
export const KNOWN_ORIGINS: readonly string[] = [...settings.presets, ...settings.known];

// The Codex form of an origin.
export function codexAddress(origin: string): string {
  return `${origin}/v1`;
}

// The ChatGPT form's default address and the bare default of the Claude forms.
export const DEFAULT_CODEX_ADDRESS = codexAddress(PRESET_ORIGINS[0]);
export const DEFAULT_CLAUDE_ADDRESS = PRESET_ORIGINS[0];

// The URL an address text names, or null when it names none.
function parsed(address: string): URL | null {
  try {
    return new URL(address.trim());
  } catch {
    return null;
  }
}

// Whether `address` has one of the known origins (scheme and host compared, letter case ignored).
export function isKnownOrigin(address: string): boolean {
  const url = parsed(address);
  if (url === null) return false;
  const origin = url.origin.toLowerCase();
  return KNOWN_ORIGINS.some((known) => known.toLowerCase() === origin);
}

// An address as it is compared: origin (with any user part), path without trailing "/", query. A text
// that is no URL is compared as written, trailing "/" aside.
function comparable(address: string): string {
  const url = parsed(address);
  if (url === null) return address.trim().replace(/\/+$/, '');
  const user = url.username || url.password ? `${url.username}:${url.password}@` : '';
  return `${user}${url.origin.toLowerCase()}${url.pathname.replace(/\/+$/, '')}${url.search}`;
}

// Whether two addresses name the same gateway: the same origin and path, a trailing "/" ignored. A stored
// key goes only to the address it was stored with.
export function sameAddress(a: string, b: string): boolean {
  return comparable(a) === comparable(b);
}
