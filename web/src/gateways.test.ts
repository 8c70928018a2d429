import { describe, expect, it } from 'vitest';
import { DEFAULT_CLAUDE_ADDRESS, DEFAULT_CODEX_ADDRESS, KNOWN_ORIGINS, PRESET_ORIGINS, isKnownOrigin, sameAddress } from './gateways';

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

  it.each([
    ['https://gw.example/v1', 'https://gw.example/v1/', true],
    ['https://GW.example/v1', ' https://gw.example/v1 ', true],
    ['https://gw.example:443/v1', 'https://gw.example/v1', true],
    ['https://gw.example', 'https://gw.example/', true],
    ['https://gw.example/v1', 'https://gw.example/v2', false],
    ['https://gw.example/v1', 'https://gw.example.evil/v1', false],
    ['https://gw.example/v1', 'https://user@gw.example/v1', false],
    ['https://gw.example/v1', 'https://gw.example/v1?to=elsewhere', false],
    ['not an address/', 'not an address', true],
  ])('%s and %s are the same address: %s', (a, b, same) => {
    expect(sameAddress(a, b)).toBe(same);
  });
});
