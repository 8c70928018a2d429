import { describe, expect, it } from 'vitest';
import { defaultDesktopModel, desktopModels, naturalCompare } from './desktopModels';

describe('desktopModels', () => {
  it.each<[string, unknown[], string[]]>([
    ['only Claude names stay', ['gpt-5', 'claude-opus-4-1'], ['claude-opus-4-1']],
    [
      'opus, then sonnet newest first, then haiku',
      ['claude-sonnet-4-5', 'claude-opus-4-1', 'claude-sonnet-4-6', 'claude-haiku-4-5'],
      ['claude-opus-4-1', 'claude-sonnet-4-6', 'claude-sonnet-4-5', 'claude-haiku-4-5'],
    ],
    [
      'fable first, mythos after every haiku',
      ['claude-mythos-1', 'claude-haiku-3-5', 'claude-sonnet-4', 'claude-fable-2', 'claude-opus-4'],
      ['claude-fable-2', 'claude-opus-4', 'claude-sonnet-4', 'claude-haiku-3-5', 'claude-mythos-1'],
    ],
    [
      'numbers compared by value, a longer name before its prefix',
      ['claude-sonnet-4-9', 'claude-sonnet-4', 'claude-sonnet-4-10', 'claude-sonnet-4-5-20250929', 'claude-sonnet-4-5'],
      ['claude-sonnet-4-10', 'claude-sonnet-4-9', 'claude-sonnet-4-5-20250929', 'claude-sonnet-4-5', 'claude-sonnet-4'],
    ],
    [
      'the "anthropic/" prefix is allowed, ranks by the family after it, and orders as part of the name',
      ['anthropic/claude-haiku-4-5', 'claude-opus-4-5', 'anthropic/claude-opus-4-6', 'anthropic/gpt-5', 'anthropic/claude-opus-4-1'],
      ['claude-opus-4-5', 'anthropic/claude-opus-4-6', 'anthropic/claude-opus-4-1', 'anthropic/claude-haiku-4-5'],
    ],
    [
      'refused: capital letters, a letter after the family, the version first, unknown families, a doubled prefix',
      [
        'Claude-opus-4',
        'claude-Opus-4',
        'claude-opus-x',
        'claude-3-5-sonnet',
        'claude-instant-1',
        'anthropic/anthropic/claude-opus-4',
        'Anthropic/claude-opus-4',
        'claude-opus-',
        '',
      ],
      [],
    ],
    ['a suffix after the digit is kept', ['claude-opus-4-1[1m]', 'claude-opus-4-1'], ['claude-opus-4-1[1m]', 'claude-opus-4-1']],
    ['each name once; anything but text dropped', ['claude-haiku-4-5', 7, null, 'claude-haiku-4-5'], ['claude-haiku-4-5']],
  ])('%s', (_, names, expected) => {
    expect(desktopModels(names)).toEqual(expected);
  });

  it.each([null, undefined, 'claude-opus-4', { 0: 'claude-opus-4' }])('reads %s as no list', (answer) => {
    expect(desktopModels(answer)).toEqual([]);
  });
});

describe('defaultDesktopModel', () => {
  it.each<[string, string[], string | null]>([
    ['the newest sonnet', ['claude-opus-4-1', 'claude-sonnet-4-5', 'claude-sonnet-4-10', 'claude-haiku-4-5'], 'claude-sonnet-4-10'],
    ['a prefixed sonnet counts', ['claude-opus-4-1', 'anthropic/claude-sonnet-4-6', 'anthropic/claude-sonnet-4-5'], 'anthropic/claude-sonnet-4-6'],
    ['the greatest name in natural order, prefix included', ['anthropic/claude-sonnet-4-6', 'claude-sonnet-4-5'], 'claude-sonnet-4-5'],
    ['no sonnet: the first of the list', ['claude-opus-4-1', 'claude-haiku-4-5'], 'claude-opus-4-1'],
    ['an empty list: none', [], null],
  ])('%s', (_, models, expected) => {
    expect(defaultDesktopModel(models)).toBe(expected);
  });
});

describe('naturalCompare', () => {
  it.each<[string, string, number]>([
    ['a-2', 'a-10', -1],
    ['a-10', 'a-9', 1],
    ['a-4', 'a-4-1', -1],
    ['a-007', 'a-7', 1],
    ['a-99999999999999999999', 'a-99999999999999999998', 1],
    ['b', 'a', 1],
    ['x-1', 'x-1', 0],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(sign);
  });
});
