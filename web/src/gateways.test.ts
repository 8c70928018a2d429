import { describe, expect, it } from 'vitest';
import { DEFAULT_CLAUDE_ADDRESS, DEFAULT_CODEX_ADDRESS, KNOWN_ORIGINS, PRESET_ORIGINS, isKnownOrigin } from './gateways';

describe('gateways', () => {
  it('has three https origins without a path, and one further known origin', () => {
    expect(PRESET_ORIGINS).toHaveLength(3);
    for (const origin of KNOWN_ORIGINS) expect(origin).toMatch(/^https:\/\/[a-z0-9.-]+$/);
    expect(KNOWN_ORIGINS).toHaveLength(4);
    expect(DEFAULT_CODEX_ADDRESS).toBe(`${PRESET_ORIGINS[0]}/v1`);
    expect(DEFAULT_CLAUDE_ADDRESS).toBe(PRESET_ORIGINS[0]);
  });

  it.each([
    [`${PRESET_ORIGINS[1]}/v1`, true],
    [`${KNOWN_ORIGINS[3]}/anything`, true],
    [PRESET_ORIGINS[2].toUpperCase(), true],
    ['https://gateway.example/v1', false],
    [`${PRESET_ORIGINS[0].replace('https', 'http')}/v1`, false],
    ['not an address', false],
  ])('%s known: %s', (address, known) => {
    expect(isKnownOrigin(address)).toBe(known);
  });
});
