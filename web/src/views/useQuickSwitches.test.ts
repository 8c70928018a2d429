import { act } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createToolClient } from '../client';
import { installFakeNative } from '../test/fakeNative';
import { formStub, renderWithGuard, started } from '../test/hooks';
import { CODEX_FILE } from '../test/views';
import { SWITCHED, useQuickSwitches } from './useQuickSwitches';

const CHANGED = { file: CODEX_FILE, changed: true };

function mount(apiKey = '') {
  const form = formStub('codex', { apiKey });
  const client = createToolClient('codex');
  const view = renderWithGuard((actions) => useQuickSwitches(client, actions, form));
  return { ...view, form };
}

describe('useQuickSwitches', () => {
  it('the speed: switched, the Inspection reloaded, the form set, and said so', async () => {
    const fake = installFakeNative().answer('switch_speed', CHANGED);
    const { result, form } = mount();
    await act(() => result.current.hook.chooseSpeed('fast'));
    expect(fake.callsOf('switch_speed')).toEqual([{ speed: 'fast', tool: 'codex' }]);
    expect(form.reload).toHaveBeenCalledTimes(1);
    expect(form.patch).toHaveBeenCalledWith({ speed: 'fast' });
    expect(result.current.actions.notice).toEqual({ kind: 'success', text: SWITCHED });
  });

  it('the transport: switched and reloaded; the form keeps its values', async () => {
    const fake = installFakeNative().answer('switch_transport', CHANGED);
    const { result, form } = mount();
    await act(() => result.current.hook.chooseTransport(false));
    expect(fake.callsOf('switch_transport')).toEqual([{ supportsWebsockets: false, tool: 'codex' }]);
    expect(form.reload).toHaveBeenCalledTimes(1);
    expect(form.patch).not.toHaveBeenCalled();
    expect(result.current.actions.notice).toEqual({ kind: 'success', text: SWITCHED });
  });

  it.each(['speed', 'transport'] as const)('a failed %s switch shows its text and changes nothing', async (which) => {
    installFakeNative().fail(`switch_${which}`, '检测到默认 profile，请选择对应的 .config.toml 文件。');
    const { result, form } = mount();
    await act(() => (which === 'speed' ? result.current.hook.chooseSpeed('fast') : result.current.hook.chooseTransport(true)));
    expect(result.current.actions.notice).toEqual({ kind: 'error', text: '检测到默认 profile，请选择对应的 .config.toml 文件。' });
    expect(form.reload).not.toHaveBeenCalled();
    expect(form.patch).not.toHaveBeenCalled();
  });

  it.each([
    ['no gateway yet, a key typed', '请先完成 API 密钥配置。', 'sk-typed', false, { kind: 'info', text: '请点击一键配置' }],
    ['no gateway yet, only blanks typed', '请先完成 API 密钥配置。', '   ', false, { kind: 'error', text: '请输入 API 密钥。' }],
    ['a switch', null, '', true, { kind: 'success', text: SWITCHED }],
  ] as const)('the channel switch, %s', async (_, failure, apiKey, switched, notice) => {
    const fake = installFakeNative();
    if (failure) fake.fail('switch_channel', failure);
    else fake.answer('switch_channel', CHANGED);
    const { result, form } = mount(apiKey);
    let done: boolean | undefined;
    await act(() =>
      result.current.actions.guard(async () => {
        done = await result.current.hook.switchChannel('api');
      }),
    );
    expect(done).toBe(switched);
    expect(fake.callsOf('switch_channel')).toEqual([{ channel: 'api', tool: 'codex' }]);
    expect(result.current.actions.notice).toEqual(notice);
    expect(form.patch.mock.calls).toEqual(switched ? [[{ channel: 'api' }]] : []);
    expect(form.reload).toHaveBeenCalledTimes(switched ? 1 : 0);
  });

  it('any other failure of the channel switch goes to the action that ran it', async () => {
    installFakeNative().fail('switch_channel', '配置文件已发生变化，请重新操作。');
    const { result, form } = mount('sk-typed');
    await act(() => result.current.actions.guard(() => result.current.hook.switchChannel('official').then(() => undefined)));
    expect(result.current.actions.notice).toEqual({ kind: 'error', text: '配置文件已发生变化，请重新操作。' });
    expect(form.patch).not.toHaveBeenCalled();
  });

  it('a switch that answers after the view went away leaves the form as it was', async () => {
    const fake = installFakeNative().defer('switch_speed').defer('switch_channel');
    const { result, form, unmount } = mount();
    const speed = started(() => result.current.hook.chooseSpeed('fast'));
    const channel = started(() => result.current.hook.switchChannel('api'));
    unmount();
    fake.deferred('switch_speed')[0].resolve(CHANGED);
    fake.deferred('switch_channel')[0].resolve(CHANGED);
    await speed;
    expect(await channel).toBe(false);
    expect(form.patch).not.toHaveBeenCalled();
  });
});
