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

// Whether `address` has one of the known origins (scheme and host compared, letter case ignored).
export function isKnownOrigin(address: string): boolean {
  let origin: string;
  try {
    origin = new URL(address.trim()).origin.toLowerCase();
  } catch {
    return false;
  }
  return KNOWN_ORIGINS.some((known) => known.toLowerCase() === origin);
}
