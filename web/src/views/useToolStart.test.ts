import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import { type FakeNative, installFakeNative } from '../test/fakeNative';
import { useRecheck } from '../test/hooks';
import { inspection, templateStatus } from '../test/views';
import type { FirstInspection } from '../startup';
import type { Inspection } from '../types';
import { type Notice, useToolGuard } from './useToolGuard';
import { useToolStart } from './useToolStart';

const INSPECTED = inspection('codex', { platform: 'linux' });
const STATUS = templateStatus('codex');
const START = ['inspect', 'check', 'incoming', 'plugin:window|show'];

function native() {
  return installFakeNative().answer('inspect', INSPECTED).answer('check', STATUS).answer('incoming', null);
}

function mount(fake: FakeNative, first?: FirstInspection, notice: Notice | null = null) {
  const load = vi.fn();
  const accept = vi.fn();
  // The link check as the view runs it: one call of "incoming".
  const client = createToolClient('codex');
  const linkCheck = vi.fn(() => client.incoming(false).then(() => undefined));
  const given: Inspection | null = first && 'inspection' in first ? first.inspection : null;
  const view = renderHook(() => {
    const actions = useToolGuard(first !== undefined, notice);
    const starting = useToolStart(client, first, actions, { given, load }, { recheck: useRecheck(client, accept) }, linkCheck);
    return { actions, starting };
  });
  const order = () => fake.calls.map((call) => call.cmd).filter((cmd) => START.includes(cmd));
  return { ...view, fake, load, accept, linkCheck, order };
}

describe('useToolStart', () => {
  it('inspects, shows the window, checks, then runs the link check and shows the window again', async () => {
    const { result, load, accept, linkCheck, order } = mount(native());
    expect(result.current.actions.busy).toBe(true);
    await waitFor(() => expect(order()).toEqual(['inspect', 'plugin:window|show', 'check', 'incoming', 'plugin:window|show']));
    expect(load.mock.calls).toEqual([[INSPECTED, false]]);
    expect(accept.mock.calls).toEqual([[STATUS]]);
    expect(linkCheck).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(result.current.starting).toBe(false));
    expect(result.current.actions.busy).toBe(false);
  });

  it('stays starting through its link check, not busy', async () => {
    const fake = native().defer('incoming');
    const { result } = mount(fake);
    await waitFor(() => expect(fake.deferred('incoming')).toHaveLength(1));
    expect([result.current.starting, result.current.actions.busy]).toEqual([true, false]);
    await act(async () => fake.deferred('incoming')[0].resolve(null));
    expect(result.current.starting).toBe(false);
  });

  it('the page start\'s Inspection: the window asked for with the first frame, no inspect, the status line kept', async () => {
    const fake = native();
    const failure: Notice = { kind: 'error', text: 'kept' };
    const given = inspection('codex', { platform: 'windows' });
    delete document.body.dataset.platform;
    const { result, load, order } = mount(fake, { inspection: given }, failure);
    // Before any effect: the layout effect's request.
    expect(fake.calls.map((call) => call.cmd)).toEqual(expect.arrayContaining(['plugin:window|show']));
    expect(document.body.dataset.platform).toBe('windows');
    await waitFor(() => expect(order()).toEqual(['plugin:window|show', 'check', 'incoming', 'plugin:window|show']));
    expect(load).not.toHaveBeenCalled();
    expect(result.current.actions.notice).toBe(failure);
  });

  it.each([
    ['inspect', '配置文件不是有效的 TOML。'],
    ['check', '无法获取配置模板。'],
  ])('a failed %s shows on the status line; the start goes on', async (cmd, text) => {
    const { result, order, linkCheck } = mount(native().fail(cmd, text));
    await waitFor(() => expect(order()).toEqual(['inspect', 'plugin:window|show', 'check', 'incoming', 'plugin:window|show']));
    expect(result.current.actions.notice).toEqual({ kind: 'error', text });
    expect(linkCheck).toHaveBeenCalledTimes(1);
  });

  it('every link event runs the link check, until the view goes', async () => {
    const { fake, linkCheck, result, unmount } = mount(native());
    await waitFor(() => expect(result.current.starting).toBe(false));
    await act(async () => fake.emit('incoming-changed'));
    expect(linkCheck).toHaveBeenCalledTimes(2);
    unmount();
    fake.emit('incoming-changed');
    expect(linkCheck).toHaveBeenCalledTimes(2);
  });

  it('left during the start: both window requests are still made, nothing else is taken', async () => {
    const fake = native().defer('inspect');
    const { load, accept, linkCheck, order, unmount } = mount(fake);
    await waitFor(() => expect(fake.deferred('inspect')).toHaveLength(1));
    unmount();
    fake.deferred('inspect')[0].resolve(INSPECTED);
    await waitFor(() => expect(order().filter((cmd) => cmd === 'plugin:window|show')).toHaveLength(2));
    expect(load).not.toHaveBeenCalled();
    expect(accept).not.toHaveBeenCalled();
    expect(linkCheck).not.toHaveBeenCalled();
  });
});
