import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import { installFakeNative } from '../test/fakeNative';
import { NO_INSTALLATION, inspection, templateStatus } from '../test/views';
import type { ClientTool, Inspection, TemplateStatus } from '../types';
import type { FormValues, StoredKey } from './toolForm';
import { MODELS_DELAY_MS, type PreviewAnswer, WATCH_EVERY_MS, useInstallerWatch, useLivePreview, useModelList } from './toolHooks';
import { defaultValues } from './useToolForm';

const NO_ANSWER: PreviewAnswer = { text: null, error: null, loading: false, answered: false };

afterEach(() => vi.useRealTimers());

describe('useLivePreview', () => {
  function mount(tool: ClientTool, values: Partial<FormValues> = {}, given: Inspection | null = inspection(tool)) {
    const client = createToolClient(tool);
    return renderHook(
      ({ form, file, digest }) => useLivePreview(client, tool, form, file, digest, NO_ANSWER),
      { initialProps: { form: { ...defaultValues(tool), ...values }, file: given, digest: 'd1' as string | undefined } },
    );
  }

  it('asks nothing before an Inspection is loaded', () => {
    const fake = installFakeNative().answer('preview', '# p');
    mount('codex', {}, null);
    expect(fake.count('preview')).toBe(0);
  });

  it.each([
    ['codex', { speed: 'fast', channel: 'official' }, { modelChannel: 'official', speed: 'fast' }],
    ['claude', { speed: 'fast', mapping: { opus: 'claude-opus-4-1', sonnet: '', haiku: '' } }, { mapping: { opus: 'claude-opus-4-1', sonnet: null, haiku: null } }],
  ] as const)('%s: sends what the file would be written with', async (tool, values, extra) => {
    const fake = installFakeNative().answer('preview', '# p');
    const { result } = mount(tool, values as Partial<FormValues>);
    await act(async () => undefined);
    const form = defaultValues(tool);
    expect(fake.callsOf('preview')).toEqual([{ baseUrl: form.baseUrl, model: form.model, keepOfficialLogin: false, ...extra, tool }]);
    expect(result.current).toEqual({ text: '# p', error: null, loading: false, answered: true });
  });

  it('asks again when a value or the template changes, not for the key; older answers are dropped', async () => {
    const fake = installFakeNative().defer('preview');
    const { result, rerender } = mount('claude');
    const form = defaultValues('claude');
    rerender({ form: { ...form, apiKey: 'sk-typed' }, file: inspection('claude'), digest: 'd1' });
    expect(fake.count('preview')).toBe(1);
    rerender({ form: { ...form, model: 'm2' }, file: inspection('claude'), digest: 'd1' });
    rerender({ form: { ...form, model: 'm2' }, file: inspection('claude'), digest: 'd2' });
    const [first, second, third] = fake.deferred('preview');
    expect(fake.count('preview')).toBe(3);
    expect(result.current.loading).toBe(true);
    await act(async () => third.resolve('newest'));
    await act(async () => first.resolve('oldest'));
    await act(async () => second.reject('请输入有效的 API 地址。'));
    expect(result.current).toEqual({ text: 'newest', error: null, loading: false, answered: true });
  });

  it('an error keeps the last text beside it', async () => {
    const fake = installFakeNative().answer('preview', '# p');
    const { result, rerender } = mount('claude');
    await act(async () => undefined);
    fake.fail('preview', '请输入有效的 API 地址。');
    rerender({ form: { ...defaultValues('claude'), baseUrl: 'x' }, file: inspection('claude'), digest: 'd1' });
    await act(async () => undefined);
    expect(result.current).toEqual({ text: '# p', error: '请输入有效的 API 地址。', loading: false, answered: true });
  });
});

describe('useModelList', () => {
  interface Props {
    open: boolean;
    form: FormValues;
  }

  function mount(values: Partial<FormValues>, storedKey: StoredKey | null = null, status: TemplateStatus = templateStatus('codex'), refreshedFor: string | null = null) {
    const client = createToolClient('codex');
    return renderHook(
      ({ open, form }: Props) => useModelList(client, 'codex', open, form, storedKey, status, inspection('codex'), refreshedFor),
      { initialProps: { open: true, form: { ...defaultValues('codex'), ...values } } },
    );
  }

  it.each<[string, Partial<FormValues>, StoredKey | null, TemplateStatus, string]>([
    ['no key', {}, null, templateStatus('codex'), '填写密钥后可获取模型列表。'],
    ['the stored key at another address', { apiKey: 'sk-stored', baseUrl: 'https://other.example/v1' }, { key: 'sk-stored', address: 'https://stored.example/v1' }, templateStatus('codex'), '点击刷新可获取新地址的模型列表。'],
    ['no version chosen', { apiKey: 'sk-typed' }, null, templateStatus('codex', { modelClientVersion: null }), '请先选择 ChatGPT 版本。'],
  ])('%s: asks nothing and says why', (_, values, storedKey, status, help) => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('models', ['gpt-6']);
    const { result } = mount(values, storedKey, status);
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS * 2));
    expect(fake.count('models')).toBe(0);
    expect([result.current.help, result.current.loading]).toEqual([help, false]);
  });

  it('asks 400 ms after the last change, only while open, and takes the names of the answer', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('models', ['gpt-6', 7, 'gpt-6-mini']);
    const { result, rerender } = mount({ apiKey: 'sk-a' });
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS - 1));
    rerender({ open: true, form: { ...defaultValues('codex'), apiKey: 'sk-ab' } });
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS - 1));
    expect(fake.count('models')).toBe(0);
    expect(result.current.loading).toBe(true);
    await act(async () => vi.advanceTimersByTime(1));
    expect(fake.callsOf('models')).toEqual([{ apiKey: 'sk-ab', baseUrl: defaultValues('codex').baseUrl, tool: 'codex' }]);
    expect([result.current.models, result.current.help, result.current.loading]).toEqual([['gpt-6', 'gpt-6-mini'], null, false]);
    rerender({ open: false, form: { ...defaultValues('codex'), apiKey: 'sk-abc' } });
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS * 2));
    expect(fake.count('models')).toBe(1);
  });

  it.each([
    ['an empty list', () => [], '未获取到模型列表。'],
    ['a failure', () => Promise.reject('无法获取模型，请检查密钥及访问权限。'), '无法获取模型，请检查密钥及访问权限。'],
  ])('%s shows on the help line', async (_, answer, help) => {
    vi.useFakeTimers();
    installFakeNative().answer('models', answer);
    const { result } = mount({ apiKey: 'sk-typed' });
    await act(async () => vi.advanceTimersByTime(MODELS_DELAY_MS));
    expect([result.current.models, result.current.help]).toEqual([[], help]);
  });

  it('an answer to an older key is dropped', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().defer('models');
    const { result, rerender } = mount({ apiKey: 'sk-old' });
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS));
    rerender({ open: true, form: { ...defaultValues('codex'), apiKey: 'sk-new' } });
    await act(async () => fake.deferred('models')[0].resolve(['gpt-old']));
    expect(result.current.models).toEqual([]);
    expect(result.current.loading).toBe(true);
  });

  it('"刷新" asks for the new address of the stored key, and counts for that key and address only', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('models', ['gpt-6']);
    const stored = { key: 'sk-stored', address: 'https://stored.example/v1' };
    const { result, rerender } = mount({ apiKey: 'sk-stored', baseUrl: 'https://other.example/v1' }, stored);
    act(() => result.current.refresh());
    expect(result.current.refreshedFor).toBe('sk-stored\nhttps://other.example/v1');
    await act(async () => vi.advanceTimersByTime(MODELS_DELAY_MS));
    expect(fake.callsOf('models')).toEqual([{ apiKey: 'sk-stored', baseUrl: 'https://other.example/v1', tool: 'codex' }]);
    rerender({ open: true, form: { ...defaultValues('codex'), apiKey: 'sk-stored', baseUrl: 'https://third.example/v1' } });
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS * 2));
    expect(fake.count('models')).toBe(1);
    expect(result.current.help).toBe('点击刷新可获取新地址的模型列表。');
  });

  it('asks nothing while the address is edited, and 400 ms after the user is done with it or changes the key alone', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('models', ['gpt-6']);
    const client = createToolClient('codex');
    const typed = { ...defaultValues('codex'), apiKey: 'sk-typed', baseUrl: 'https://127.0.0.1:4435' };
    const { result, rerender } = renderHook(
      ({ form, editing }) => useModelList(client, 'codex', true, form, null, templateStatus('codex'), inspection('codex'), null, editing),
      { initialProps: { form: typed, editing: true } },
    );
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS * 3));
    rerender({ form: { ...typed, baseUrl: 'https://127.0.0.1:44355' }, editing: true });
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS * 3));
    expect(fake.count('models')).toBe(0);
    expect([result.current.models, result.current.help, result.current.loading]).toEqual([[], null, false]);
    rerender({ form: { ...typed, baseUrl: 'https://127.0.0.1:44355' }, editing: false });
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS - 1));
    expect(fake.count('models')).toBe(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(fake.callsOf('models')).toEqual([{ apiKey: 'sk-typed', baseUrl: 'https://127.0.0.1:44355', tool: 'codex' }]);
    rerender({ form: { ...typed, apiKey: 'sk-typed-2', baseUrl: 'https://127.0.0.1:44355' }, editing: false });
    act(() => vi.advanceTimersByTime(MODELS_DELAY_MS - 1));
    expect(fake.count('models')).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(fake.callsOf('models')[1]).toEqual({ apiKey: 'sk-typed-2', baseUrl: 'https://127.0.0.1:44355', tool: 'codex' });
  });

  it('a form kept refreshed for its key and address asks at once on its next visit', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('models', ['gpt-6']);
    const values = { apiKey: 'sk-stored', baseUrl: 'https://other.example/v1' };
    mount(values, { key: 'sk-stored', address: 'https://stored.example/v1' }, templateStatus('codex'), 'sk-stored\nhttps://other.example/v1');
    await act(async () => vi.advanceTimersByTime(MODELS_DELAY_MS));
    expect(fake.count('models')).toBe(1);
  });
});

describe('useInstallerWatch', () => {
  function mount(canPoll: () => boolean = () => true) {
    const onStatus = vi.fn();
    const client = createToolClient('codex');
    const view = renderHook(({ status }) => useInstallerWatch(client, status, canPoll, onStatus), {
      initialProps: { status: NO_INSTALLATION as TemplateStatus | null },
    });
    return { ...view, onStatus };
  }

  it('checks now, every 10 seconds and on every focus, until an installation is found', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('check', NO_INSTALLATION);
    const { result, onStatus } = mount();
    expect(fake.count('check')).toBe(0);
    await act(async () => result.current());
    expect(fake.callsOf('check')).toEqual([{ selection: null, force: true, tool: 'codex' }]);
    await act(async () => vi.advanceTimersByTime(WATCH_EVERY_MS));
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(fake.count('check')).toBe(3);
    expect(onStatus).toHaveBeenCalledTimes(3);
    fake.answer('check', templateStatus('codex'));
    await act(async () => vi.advanceTimersByTime(WATCH_EVERY_MS));
    expect(onStatus).toHaveBeenLastCalledWith(templateStatus('codex'));
    await act(async () => vi.advanceTimersByTime(WATCH_EVERY_MS * 3));
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(fake.count('check')).toBe(4);
  });

  it('stops when an installation comes by another way', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('check', NO_INSTALLATION);
    const { result, rerender } = mount();
    await act(async () => result.current());
    rerender({ status: templateStatus('codex') });
    await act(async () => vi.advanceTimersByTime(WATCH_EVERY_MS * 3));
    expect(fake.count('check')).toBe(1);
  });

  it('skips a poll while the view says no or a poll still runs', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().defer('check');
    let allowed = false;
    const { result } = mount(() => allowed);
    await act(async () => result.current());
    expect(fake.count('check')).toBe(0);
    allowed = true;
    await act(async () => vi.advanceTimersByTime(WATCH_EVERY_MS));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await act(async () => vi.advanceTimersByTime(WATCH_EVERY_MS));
    expect(fake.count('check')).toBe(1);
    await act(async () => fake.deferred('check')[0].resolve(NO_INSTALLATION));
    await act(async () => vi.advanceTimersByTime(WATCH_EVERY_MS));
    expect(fake.count('check')).toBe(2);
  });

  it('an answer after the view went away is not handed on', async () => {
    const fake = installFakeNative().defer('check');
    const { result, onStatus, unmount } = mount();
    await act(async () => result.current());
    unmount();
    fake.deferred('check')[0].resolve(NO_INSTALLATION);
    await Promise.resolve();
    await Promise.resolve();
    expect(onStatus).not.toHaveBeenCalled();
  });
});
