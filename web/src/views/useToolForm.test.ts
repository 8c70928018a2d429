import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createToolClient } from '../client';
import { FormStore } from '../forms';
import { PRESET_ORIGINS } from '../gateways';
import { installFakeNative } from '../test/fakeNative';
import { formStub, renderWithGuard, started } from '../test/hooks';
import { CODEX_FILE, frameFor, inspection, templateStatus } from '../test/views';
import type { FirstInspection } from '../startup';
import type { ClientTool } from '../types';
import type { PreviewAnswer } from './toolHooks';
import { DEFAULT_ADDRESS, DEFAULT_MODEL, type FormValues } from './toolForm';
import { type SavedForm, defaultValues, useKeptForm, useToolForm } from './useToolForm';

const GATEWAY = `${PRESET_ORIGINS[1]}/v1`;
const STORED = inspection('codex', { baseUrl: GATEWAY, apiKey: 'sk-stored', model: 'gpt-stored', serviceTier: 'fast', keepOfficialLogin: true });

function saved(extra: Partial<SavedForm> = {}): SavedForm {
  return {
    values: { ...defaultValues('codex'), apiKey: 'sk-kept', channel: 'official' },
    more: true,
    inspection: inspection('codex'),
    status: templateStatus('codex'),
    preview: { text: '# kept', error: null },
    storedKey: { key: 'sk-kept', address: 'https://kept.example/v1' },
    refreshedFor: 'sk-kept\nhttps://kept.example/v1',
    ...extra,
  };
}

function mount(tool: ClientTool = 'codex', forms = new FormStore(), first?: FirstInspection) {
  const client = createToolClient(tool);
  const frame = frameFor(tool, forms);
  return renderWithGuard((actions) => useToolForm(tool, client, frame, first, actions));
}

describe('useToolForm', () => {
  it.each(['codex', 'claude'] as const)('%s: starts from the defaults, with no Inspection and no preview answer', (tool) => {
    installFakeNative();
    const { result } = mount(tool);
    const form = result.current.hook;
    expect(form.values).toEqual({
      apiKey: '',
      baseUrl: DEFAULT_ADDRESS[tool],
      model: DEFAULT_MODEL[tool],
      speed: 'standard',
      mapping: { opus: '', sonnet: '', haiku: '' },
      keepOfficialLogin: false,
      channel: null,
    });
    expect([form.inspection, form.storedKey, form.saved, form.given, form.more]).toEqual([null, null, undefined, null, false]);
    expect(form.initialPreview).toEqual({ text: null, error: null, loading: false, answered: false });
  });

  it('the page start\'s Inspection fills the first frame', () => {
    installFakeNative();
    const { result } = mount('codex', new FormStore(), { inspection: STORED });
    const form = result.current.hook;
    expect(form.given).toBe(STORED);
    expect(form.inspection).toBe(STORED);
    expect(form.values).toMatchObject({ apiKey: 'sk-stored', baseUrl: GATEWAY, model: 'gpt-stored', speed: 'fast', keepOfficialLogin: true });
    expect(form.storedKey).toEqual({ key: 'sk-stored', address: GATEWAY });
  });

  it('a kept form wins over the page start\'s Inspection, with its preview answer', () => {
    installFakeNative();
    const forms = new FormStore();
    const kept = saved();
    forms.set('codex', kept);
    const { result } = mount('codex', forms, { inspection: STORED });
    const form = result.current.hook;
    expect(form.saved).toBe(kept);
    expect([form.values, form.more, form.inspection, form.storedKey]).toEqual([kept.values, true, kept.inspection, kept.storedKey]);
    expect(form.initialPreview).toEqual({ text: '# kept', error: null, loading: false, answered: true });
  });

  it.each([
    ['the same file: its picked channel too', CODEX_FILE, 'official'],
    ['another file: the picked channel forgotten', '/home/u/work/team.config.toml', null],
  ] as const)('a loaded Inspection: the kept form wins once, %s', (_, file, channel) => {
    installFakeNative();
    const forms = new FormStore();
    forms.set('codex', saved({ more: false }));
    const { result } = mount('codex', forms);
    act(() => result.current.hook.toggleMore());
    act(() => result.current.hook.load(inspection('codex', { ...STORED, file }), false));
    expect(result.current.hook.values).toEqual({ ...saved().values, channel });
    expect(result.current.hook.more).toBe(false);
    // The key the Inspection reveals is the stored one, and the next load takes the file's own values.
    expect(result.current.hook.storedKey).toEqual({ key: 'sk-stored', address: GATEWAY });
    expect(forms.has('codex')).toBe(false);
    act(() => result.current.hook.load(STORED, false));
    expect(result.current.hook.values.apiKey).toBe('sk-stored');
  });

  it('a loaded Inspection marks the platform', () => {
    installFakeNative();
    const { result } = mount();
    act(() => result.current.hook.load(inspection('codex', { platform: 'linux' }), false));
    expect(document.body.dataset.platform).toBe('linux');
  });

  it.each([
    ['a key-field message, the key edited', '请输入 API 密钥。', { apiKey: 'k' }, null],
    ['a key-field message, another field edited', '请输入 API 密钥。', { model: 'm' }, '请输入 API 密钥。'],
    ['another message, the key edited', '配置文件已发生变化，请重新操作。', { apiKey: 'k' }, '配置文件已发生变化，请重新操作。'],
  ] as const)('an edit with %s', (_, text, edit, left) => {
    installFakeNative();
    const { result } = mount();
    act(() => result.current.actions.setNotice({ kind: 'error', text }));
    act(() => result.current.hook.change(edit as Partial<FormValues>));
    expect(result.current.actions.notice?.text ?? null).toBe(left);
    expect(result.current.hook.values).toMatchObject(edit);
    expect(result.current.hook.latest().values).toMatchObject(edit);
  });

  it('"更改" loads the chosen file with the key hidden; "打开" and "更改" fail under the row', async () => {
    const fake = installFakeNative().fail('open_config_file', '配置文件尚未创建，请先完成配置。');
    const { result } = mount();
    act(() => result.current.hook.toggleShowKey());
    await act(() => result.current.hook.openFile());
    expect([result.current.actions.fileError, result.current.actions.notice]).toEqual(['配置文件尚未创建，请先完成配置。', null]);
    fake.answer('choose', STORED);
    await act(() => result.current.hook.chooseFile());
    expect(result.current.actions.fileError).toBeNull();
    expect(result.current.hook.inspection).toBe(STORED);
    expect(result.current.hook.showKey).toBe(false);
    fake.fail('choose', '无法读取所选文件。');
    await act(() => result.current.hook.chooseFile());
    expect(result.current.actions.fileError).toBe('无法读取所选文件。');
  });

  it('a reload takes the new Inspection and leaves the form', async () => {
    installFakeNative().answer('inspect', STORED);
    const { result } = mount();
    await act(() => result.current.hook.reload());
    expect(result.current.hook.inspection).toBe(STORED);
    expect(result.current.hook.values).toEqual(defaultValues('codex'));
  });

  it('a file chosen after the view went away is not loaded into the next visit\'s form', async () => {
    const fake = installFakeNative().defer('choose');
    const forms = new FormStore();
    forms.set('codex', saved());
    const { result, unmount } = mount('codex', forms);
    const running = started(() => result.current.hook.chooseFile());
    unmount();
    fake.deferred('choose')[0].resolve(STORED);
    await running;
    // Loading would have taken the kept form.
    expect(forms.get('codex')).toEqual(saved());
  });
});

describe('useKeptForm', () => {
  it('keeps the form as it is when the view goes, without the preview\'s passing state', () => {
    const forms = new FormStore();
    const frame = frameFor('codex', forms);
    const form = formStub('codex');
    const preview: PreviewAnswer = { text: '# one', error: null, loading: false, answered: true };
    const kept = (values: FormValues, shown: PreviewAnswer) => ({
      values,
      more: true,
      inspection: inspection('codex'),
      status: templateStatus('codex'),
      preview: shown,
      storedKey: null,
      refreshedFor: null,
    });
    const view = renderHook(({ values, shown }) => useKeptForm(frame, 'codex', kept(values, shown)), {
      initialProps: { values: form.latest().values, shown: preview },
    });
    expect(forms.has('codex')).toBe(false);
    const later = { ...form.latest().values, apiKey: 'sk-later' };
    view.rerender({ values: later, shown: { text: '# two', error: 'bad', loading: true, answered: true } });
    view.unmount();
    expect(forms.get('codex')).toEqual({ ...kept(later, preview), preview: { text: '# two', error: 'bad' } });
  });
});
