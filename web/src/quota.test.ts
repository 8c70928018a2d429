import { describe, expect, it } from 'vitest';
import { expiryText, quotaIdentity, resetTimeText, wholePercent } from './quota';

const now = Date.UTC(2026, 0, 10, 12, 0, 0);
const s = now / 1000;

describe('expiryText', () => {
  it.each([
    ['already past', s - 1, '已到期', null, ''],
    ['right now', s, '已到期', null, ''],
    ['one second left', s + 1, '剩余不足 ', '1', ' 天'],
    ['just under a day', s + 86_399, '剩余不足 ', '1', ' 天'],
    ['exactly a day', s + 86_400, '剩余 ', '1', ' 天'],
    ['two and a half days', s + 216_000, '剩余 ', '2', ' 天'],
    ['thirty days', s + 30 * 86_400, '剩余 ', '30', ' 天'],
  ])('%s', (_, expiresAt, prefix, days, suffix) => {
    expect(expiryText(expiresAt, now)).toEqual({ prefix, days, suffix });
  });
});

describe('resetTimeText', () => {
  it('gives local month, day and a 24-hour two-digit time', () => {
    const local = new Date(2026, 2, 5, 7, 4).getTime() / 1000;
    const evening = new Date(2026, 11, 25, 21, 30).getTime() / 1000;
    expect(resetTimeText(local)).toMatch(/^3\D+5\D*\s*07:04$/);
    expect(resetTimeText(evening)).toMatch(/^12\D+25\D*\s*21:30$/);
  });
});

describe('quotaIdentity', () => {
  it('joins file, address and key by line breaks', () => {
    expect(quotaIdentity({ file: '/f', baseUrl: 'https://g/v1', apiKey: 'sk-1' })).toBe('/f\nhttps://g/v1\nsk-1');
    expect(quotaIdentity({ file: '/f', baseUrl: null })).toBe('/f\n\n');
  });
});

describe('wholePercent', () => {
  it.each([
    [66.5, 66],
    [33.5, 34],
    [0.5, 0],
    [99.5, 100],
    [72.6, 73],
    [72.4, 72],
    [0, 0],
    [100, 100],
  ])('%d gives %d', (share, whole) => {
    expect(wholePercent(share)).toBe(whole);
  });
});
