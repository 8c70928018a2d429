import { act } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import { installFakeNative } from '../test/fakeNative';
import { formStub, renderWithGuard, started } from '../test/hooks';
import type { ModelChannel, OfficialLoginStatus } from '../types';
import { useOfficialLogin } from './useOfficialLogin';

const MISSING: OfficialLoginStatus = { status: 'missing', canLogin: true };
const LOGGED_IN: OfficialLoginStatus = { status: 'chatgpt', canLogin: true };

function mount(switched = true) {
  const form = formStub('codex');
  const switchChannel = vi.fn(async (_channel: ModelChannel) => switched);
  const client = createToolClient('codex');
  const view = renderWithGuard((actions) => useOfficialLogin(client, actions, form, switchChannel));
  return { ...view, form, switchChannel };
}

// Opens the dialog "切换到官方" with `status`.
async function openDialog(status: OfficialLoginStatus = MISSING) {
  const fake = installFakeNative().answer('official_login_status', status);
  const mounted = mount();
  await act(() => mounted.result.current.hook.chooseChannel('official'));
  expect(mounted.result.current.hook.status).toEqual(status);
  return { fake, ...mounted };
}

const focus = () => act(async () => window.dispatchEvent(new Event('focus')));

describe('useOfficialLogin', () => {
  describe('the provider segment', () => {
    it('"API" switches at once', async () => {
      const fake = installFakeNative();
      const { result, switchChannel } = mount();
      await act(() => result.current.hook.chooseChannel('api'));
      expect(switchChannel.mock.calls).toEqual([['api']]);
      expect(fake.count('official_login_status')).toBe(0);
    });

    it('"官方" with a ChatGPT login switches at once', async () => {
      installFakeNative().answer('official_login_status', LOGGED_IN);
      const { result, switchChannel } = mount();
      await act(() => result.current.hook.chooseChannel('official'));
      expect(switchChannel.mock.calls).toEqual([['official']]);
      expect(result.current.hook.status).toBeNull();
    });

    it.each<OfficialLoginStatus>([
      { status: 'apiKey', canLogin: true },
      { status: 'missing', canLogin: true },
      { status: 'missing', canLogin: false },
    ])('"官方" without one opens the dialog and switches nothing: %j', async (status) => {
      const { switchChannel } = await openDialog(status);
      expect(switchChannel).not.toHaveBeenCalled();
    });

    it('a login status that answers after the view went away opens nothing', async () => {
      const fake = installFakeNative().defer('official_login_status');
      const { result, switchChannel, unmount } = mount();
      const running = started(() => result.current.hook.chooseChannel('official'));
      unmount();
      fake.deferred('official_login_status')[0].resolve(LOGGED_IN);
      await running;
      expect(switchChannel).not.toHaveBeenCalled();
    });
  });

  describe('the dialog', () => {
    it('a login shows while it runs; a cancelled one closes the dialog', async () => {
      const { fake, result } = await openDialog();
      fake.defer('login_official');
      const running = started(() => result.current.hook.login());
      expect(result.current.hook.loggingIn).toBe(true);
      await act(async () => {
        fake.deferred('login_official')[0].resolve(false);
        await running;
      });
      expect(result.current.hook.loggingIn).toBe(false);
      expect(result.current.hook.status).toBeNull();
      expect(fake.count('official_login_status')).toBe(1);
    });

    it.each<[string, OfficialLoginStatus, boolean, string | null]>([
      ['a ChatGPT login: switched, the dialog closed', LOGGED_IN, true, null],
      ['still none: the dialog stays with the new status and the error', { status: 'apiKey', canLogin: true }, false, '当前配置目录仍未检测到 ChatGPT 登录，请重试。'],
    ])('a finished login re-checks: %s', async (_, after, switched, error) => {
      const { fake, result, switchChannel } = await openDialog();
      fake.answer('login_official', true).answer('official_login_status', after);
      await act(() => result.current.hook.login());
      expect(switchChannel.mock.calls).toEqual(switched ? [['official']] : []);
      expect(result.current.hook.status).toEqual(switched ? null : after);
      expect(result.current.actions.dialogError).toBe(error);
    });

    it('a switch that did not happen after the login still closes the dialog', async () => {
      installFakeNative().sequence('official_login_status', MISSING, LOGGED_IN).answer('login_official', true);
      const { result, switchChannel } = mount(false);
      await act(() => result.current.hook.chooseChannel('official'));
      await act(() => result.current.hook.login());
      expect(switchChannel).toHaveBeenCalledTimes(1);
      expect(result.current.hook.status).toBeNull();
    });

    it('a failed login shows in the dialog, not on the status line', async () => {
      const { fake, result } = await openDialog();
      fake.fail('login_official', '无法启动 Codex 登录。');
      await act(() => result.current.hook.login());
      expect(result.current.actions.dialogError).toBe('无法启动 Codex 登录。');
      expect(result.current.actions.notice).toBeNull();
      expect(result.current.hook.loggingIn).toBe(false);
    });

    it('"取消登录" asks the native side; its failure shows in the dialog', async () => {
      const { fake, result } = await openDialog();
      fake.fail('cancel_official_login', '无法取消登录。');
      await act(async () => result.current.hook.cancelLogin());
      expect(fake.count('cancel_official_login')).toBe(1);
      expect(result.current.actions.dialogError).toBe('无法取消登录。');
    });

    it('re-checks on every window focus while open, without the error, and keeping the status line', async () => {
      const { fake, result, switchChannel } = await openDialog({ status: 'missing', canLogin: false });
      act(() => result.current.actions.setNotice({ kind: 'info', text: 'kept' }));
      await focus();
      expect(fake.count('official_login_status')).toBe(2);
      expect(result.current.actions.dialogError).toBeNull();
      fake.answer('official_login_status', LOGGED_IN);
      await focus();
      expect(switchChannel.mock.calls).toEqual([['official']]);
      expect(result.current.hook.status).toBeNull();
      expect(result.current.actions.notice?.text).toBe('kept');
      // Closed: a focus asks nothing.
      await focus();
      expect(fake.count('official_login_status')).toBe(3);
    });

    it('a closed dialog asks nothing on focus', async () => {
      const { fake, result } = await openDialog();
      act(() => result.current.hook.close());
      expect(result.current.hook.status).toBeNull();
      await focus();
      expect(fake.count('official_login_status')).toBe(1);
    });
  });

  describe('"保留官方登录"', () => {
    it('unchecking is immediate and asks nothing', async () => {
      const fake = installFakeNative();
      const { result, form } = mount();
      act(() => result.current.hook.keepChange(false));
      expect(form.patch.mock.calls).toEqual([[{ keepOfficialLogin: false }]]);
      expect(fake.count('has_official_login')).toBe(0);
    });

    it('checking with an official account sets the flag', async () => {
      installFakeNative().answer('has_official_login', true);
      const { result, form } = mount();
      await act(async () => result.current.hook.keepChange(true));
      expect(form.patch.mock.calls).toEqual([[{ keepOfficialLogin: true }]]);
      expect(result.current.hook.keepDialog).toBe(false);
    });

    it('checking without one asks first: "仍要开启" sets the flag, "保持关闭" only closes', async () => {
      installFakeNative().answer('has_official_login', false);
      const { result, form } = mount();
      await act(async () => result.current.hook.keepChange(true));
      expect(result.current.hook.keepDialog).toBe(true);
      expect(form.patch).not.toHaveBeenCalled();
      act(() => result.current.hook.closeKeep());
      expect(result.current.hook.keepDialog).toBe(false);
      expect(form.patch).not.toHaveBeenCalled();
      await act(async () => result.current.hook.keepChange(true));
      act(() => result.current.hook.enableKeep());
      expect(result.current.hook.keepDialog).toBe(false);
      expect(form.patch.mock.calls).toEqual([[{ keepOfficialLogin: true }]]);
    });
  });
});
