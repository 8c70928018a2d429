import { describe, expect, it } from 'vitest';
import { DEFAULT_CLAUDE_ADDRESS } from '../gateways';
import { desktopState as state } from '../test/desktop';
import type { DesktopState } from '../types';
import {
  type DesktopForm,
  canConfigureDesktop,
  chosenModel,
  initialDesktopForm,
  keyPlaceholder,
  listsBeforeConfigure,
  listsModels,
  sentKey,
  withAddress,
  withKey,
  withKeyOf,
  withModels,
  withOption,
  withState,
} from './desktopForm';

const KEY = 'sk-stored-0123456789abcdef';

function form(extra: Partial<DesktopForm> = {}, connection: Partial<DesktopForm['connection']> = {}): DesktopForm {
  const start = initialDesktopForm();
  return { ...start, ...extra, connection: { ...start.connection, ...connection } };
}

describe('initialDesktopForm', () => {
  it('gives a fresh form each time', () => {
    const first = initialDesktopForm();
    first.options.allowAllWebsites = true;
    first.models.push('claude-opus-4-1');
    expect(initialDesktopForm().options.allowAllWebsites).toBe(false);
    expect(initialDesktopForm().models).toEqual([]);
  });
});

describe('withKeyOf', () => {
  it.each<[string, Partial<DesktopState>, { hasKey: boolean; storedKey: string | null; apiKey: string }]>([
    ['a readable stored key', { hasKey: true, apiKey: KEY }, { hasKey: true, storedKey: KEY, apiKey: KEY }],
    ['a key the app keeps encrypted', { hasKey: true, apiKey: null }, { hasKey: true, storedKey: null, apiKey: '' }],
    ['no key', { hasKey: false, apiKey: null }, { hasKey: false, storedKey: null, apiKey: '' }],
    ['an empty key text', { hasKey: true, apiKey: '' }, { hasKey: true, storedKey: '', apiKey: '' }],
    ['a key that is no text', { hasKey: 'yes' as unknown as boolean, apiKey: 7 as unknown as string }, { hasKey: false, storedKey: null, apiKey: '' }],
  ])('%s: the key field shows the stored key again', (_, answer, expected) => {
    const before = form({ addressEdited: true, models: ['claude-opus-4-1'], more: true }, { apiKey: 'sk-typed', baseUrl: 'https://typed.example', model: 'm' });
    const after = withKeyOf(before, state({ ...answer, baseUrl: 'https://answer.example', model: 'claude-haiku-4-5' }));
    expect(after).toEqual({
      ...before,
      hasKey: expected.hasKey,
      storedKey: expected.storedKey,
      keyAddress: 'https://answer.example',
      addressEdited: false,
      // Only the key: the address, model, list and options stay as the form had them.
      connection: { baseUrl: 'https://typed.example', apiKey: expected.apiKey, model: 'm' },
    });
  });
});

describe('withState', () => {
  const before = form({ addressEdited: true, models: ['claude-opus-4-1'], more: true }, { apiKey: 'sk-typed', baseUrl: 'https://typed.example', model: 'typed-model' });

  it.each<[string, Partial<DesktopState>, string, Partial<DesktopForm>, DesktopForm['connection']]>([
    [
      'a full answer',
      {
        hasKey: true,
        apiKey: KEY,
        baseUrl: 'https://full.example',
        model: 'claude-haiku-4-5',
        models: ['claude-haiku-4-5', 'anthropic/claude-opus-4-1', 'gpt-5'],
        modelDiscovery: false,
        context1m: false,
        allowAllWebsites: true,
      },
      'other',
      { hasKey: true, storedKey: KEY, keyAddress: 'https://full.example', models: ['anthropic/claude-opus-4-1', 'claude-haiku-4-5'], options: { modelDiscovery: false, context1m: false, allowAllWebsites: true } },
      { baseUrl: 'https://full.example', apiKey: KEY, model: 'claude-haiku-4-5' },
    ],
    [
      'no address or model: the address stays, the model is the other one',
      { baseUrl: null, model: null },
      'other',
      { hasKey: false, storedKey: null, keyAddress: null, models: [], options: { modelDiscovery: true, context1m: true, allowAllWebsites: false } },
      { baseUrl: 'https://typed.example', apiKey: '', model: 'other' },
    ],
    [
      'an applied link without a model clears the model field',
      { hasKey: true, apiKey: KEY, baseUrl: 'https://link.example', model: null },
      '',
      { hasKey: true, storedKey: KEY, keyAddress: 'https://link.example', models: [], options: { modelDiscovery: true, context1m: true, allowAllWebsites: false } },
      { baseUrl: 'https://link.example', apiKey: KEY, model: '' },
    ],
    [
      'options missing or of another type: on, on, off',
      {
        models: 'claude-opus-4-1' as unknown as string[],
        modelDiscovery: undefined as unknown as boolean,
        context1m: 'yes' as unknown as boolean,
        allowAllWebsites: 'true' as unknown as boolean,
      },
      'other',
      { hasKey: false, storedKey: null, keyAddress: null, models: [], options: { modelDiscovery: true, context1m: true, allowAllWebsites: false } },
      { baseUrl: 'https://typed.example', apiKey: '', model: 'other' },
    ],
  ])('%s', (_, answer, otherModel, expected, connection) => {
    expect(withState(before, state(answer), otherModel)).toEqual({ ...before, ...expected, addressEdited: false, more: true, connection });
  });
});

describe('the edits', () => {
  const listed = ['claude-opus-4-1', 'claude-sonnet-4-6'];

  it.each<[string, DesktopForm, string, DesktopForm['connection'], string[]]>([
    ['an empty model field takes the default model', form({}, { model: '' }), 'claude-sonnet-4-6', { baseUrl: DEFAULT_CLAUDE_ADDRESS, apiKey: '', model: 'claude-sonnet-4-6' }, listed],
    ['a blank model field too', form({}, { model: '  ' }), 'claude-sonnet-4-6', { baseUrl: DEFAULT_CLAUDE_ADDRESS, apiKey: '', model: 'claude-sonnet-4-6' }, listed],
    ['a typed model stays', form({}, { model: 'claude-opus-4-1' }), 'claude-opus-4-1', { baseUrl: DEFAULT_CLAUDE_ADDRESS, apiKey: '', model: 'claude-opus-4-1' }, listed],
    ['an empty list leaves the field empty', form({}, { model: '' }), '', { baseUrl: DEFAULT_CLAUDE_ADDRESS, apiKey: '', model: '' }, []],
  ])('withModels: %s', (_, before, model, connection, models) => {
    const after = withModels(before, models);
    expect(after.models).toEqual(models);
    expect(after.connection).toEqual(connection);
    expect(after.connection.model).toBe(model);
  });

  it.each([
    ['a typed key', 'sk-new'],
    ['a cleared key', ''],
  ])('withKey: %s empties the list, makes the key the user\'s and keeps the rest', (_, apiKey) => {
    const before = form({ models: listed, addressEdited: true }, { apiKey: KEY, model: 'm' });
    expect(withKey(before, apiKey)).toEqual({ ...before, models: [], keyTyped: true, connection: { ...before.connection, apiKey } });
  });

  it.each([
    ['a key typed: the list goes', 'sk-typed', []],
    ['only blanks typed: the list stays', '  ', listed],
    ['no key: the list stays', '', listed],
  ])('withAddress, %s', (_, apiKey, models) => {
    const before = form({ models: listed }, { apiKey });
    expect(withAddress(before, 'https://other.example')).toEqual({
      ...before,
      addressEdited: true,
      models,
      connection: { ...before.connection, baseUrl: 'https://other.example' },
    });
  });

  it.each([
    ['modelDiscovery', false],
    ['context1m', false],
    ['allowAllWebsites', true],
  ] as const)('withOption sets %s alone', (name, value) => {
    const before = form();
    expect(withOption(before, name, value)).toEqual({ ...before, options: { ...before.options, [name]: value } });
    expect(before.options).toEqual(initialDesktopForm().options);
  });
});

describe('what "一键配置" sends', () => {
  it.each<[string, string | null, string, string]>([
    ['the readable stored key unchanged', KEY, KEY, ''],
    ['a key typed over the stored one', KEY, 'sk-new', 'sk-new'],
    ['the stored key cleared', KEY, '', ''],
    ['an encrypted stored key and an empty field', null, '', ''],
    ['a typed key without a stored one', null, 'sk-new', 'sk-new'],
    ['blanks typed', null, '  ', '  '],
  ])('sentKey: %s', (_, storedKey, typed, sent) => {
    expect(sentKey(form({ storedKey, hasKey: true }, { apiKey: typed }))).toBe(sent);
  });

  it.each<[string, string, string]>([
    ['the stored key typed again', KEY, KEY],
    ['the stored key cleared', '', ''],
  ])('sentKey after the user typed: %s goes as typed', (_, typed, sent) => {
    const loaded = withKeyOf(form(), state({ hasKey: true, apiKey: KEY }));
    expect(sentKey(withKey(withKey(loaded, ''), typed))).toBe(sent);
    // An answer loads the stored key afresh: unchanged, it goes as the empty text again.
    expect(sentKey(withKeyOf(withKey(loaded, typed), state({ hasKey: true, apiKey: KEY })))).toBe('');
  });

  // The stored key as the first status loads it, and the form at `baseUrl`.
  const stored = withKeyOf(form(), state({ hasKey: true, apiKey: KEY, baseUrl: 'https://stored.example' }));
  const at = (current: DesktopForm, baseUrl: string): DesktopForm => ({ ...current, connection: { ...current.connection, baseUrl } });

  it.each<[string, DesktopForm, boolean]>([
    ['the stored key as loaded, at its own address', at(stored, 'https://stored.example'), true],
    ['the stored key as loaded, at its own address with a final "/"', at(stored, 'https://stored.example/'), true],
    ['the stored key as loaded, at another address', at(stored, 'https://other.example'), false],
    ['the stored key as loaded, stored without a readable address', { ...at(stored, 'https://stored.example'), keyAddress: null }, false],
    ['the stored key typed again, at another address', at(withKey(withKey(stored, ''), KEY), 'https://other.example'), true],
    ['another key typed, at another address', at(withKey(stored, 'sk-new'), 'https://other.example'), true],
    ['the key field cleared', at(withKey(stored, ''), 'https://stored.example'), false],
  ])('listsBeforeConfigure: %s', (_, current, asks) => {
    expect(listsBeforeConfigure(current)).toBe(asks);
  });

  it.each<[string, string, string[], string | null]>([
    ['the form\'s model', 'claude-opus-4-1', ['claude-sonnet-4-6'], 'claude-opus-4-1'],
    ['the default of the list when the field is empty', '', ['claude-opus-4-1', 'claude-sonnet-4-5', 'claude-sonnet-4-6'], 'claude-sonnet-4-6'],
    ['the default of the list when the field is blank', '   ', ['claude-opus-4-1'], 'claude-opus-4-1'],
    ['none without a model and a list', '', [], null],
  ])('chosenModel: %s', (_, model, models, chosen) => {
    expect(chosenModel(form({}, { model }), models)).toBe(chosen);
  });
});

describe('the gates', () => {
  const ready = form({ more: true }, { apiKey: 'sk-typed' });

  it.each<[string, DesktopForm, boolean, boolean, boolean]>([
    ['all of it holds', ready, true, false, true],
    ['"更多设置" closed', { ...ready, more: false }, true, false, false],
    ['not installed', ready, false, false, false],
    ['the first status loading', ready, true, true, false],
    ['the address edited', { ...ready, addressEdited: true }, true, false, false],
    ['no key typed', form({ more: true, hasKey: true }, { apiKey: '' }), true, false, false],
    ['only blanks typed', form({ more: true }, { apiKey: '  ' }), true, false, false],
  ])('listsModels when %s', (_, current, installed, loading, asks) => {
    expect(listsModels(current, installed, loading)).toBe(asks);
  });

  it.each<[string, DesktopForm, boolean, boolean, boolean, boolean]>([
    ['a key typed', form({}, { apiKey: 'sk-typed' }), false, false, true, true],
    ['a stored key and an empty field', form({ hasKey: true }), false, false, true, true],
    ['no key at all', form(), false, false, true, false],
    ['only blanks typed', form({}, { apiKey: '   ' }), false, false, true, false],
    ['busy', form({}, { apiKey: 'sk-typed' }), true, false, true, false],
    ['loading', form({}, { apiKey: 'sk-typed' }), false, true, true, false],
    ['not installed', form({ hasKey: true }, { apiKey: 'sk-typed' }), false, false, false, false],
  ])('canConfigureDesktop with %s', (_, current, busy, loading, installed, enabled) => {
    expect(canConfigureDesktop(current, busy, loading, installed)).toBe(enabled);
  });

  it.each<[string, Partial<DesktopForm>, string | undefined]>([
    ['a readable stored key', { hasKey: true, storedKey: KEY }, '留空继续使用当前密钥'],
    ['a stored key the app keeps encrypted', { hasKey: true, storedKey: null }, '密钥已由 Claude 加密，留空继续使用'],
    ['no stored key', { hasKey: false, storedKey: null }, undefined],
  ])('keyPlaceholder with %s', (_, extra, placeholder) => {
    expect(keyPlaceholder(form(extra))).toBe(placeholder);
  });
});
