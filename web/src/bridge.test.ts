import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COMMANDS, GENERIC_FAILURE, SHELL_COMMANDS, UPDATE_DOWNLOAD, invoke, listen, listenDownload, messageOf } from './bridge';
import { handOverOnce } from './test/fakeNative';

type Post = (message: { cmd: string; args: Record<string, unknown> }) => Promise<unknown>;

function install(post: Post) {
  const postMessage = vi.fn(post);
  (globalThis as Record<string, unknown>).webkit = { messageHandlers: { invoke: { postMessage } } };
  return postMessage;
}

describe('bridge', () => {
  beforeEach(() => {
    delete (globalThis as Record<string, unknown>).webkit;
  });
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).webkit;
  });

  it('carries the 36 commands and the 12 shell commands, each once', () => {
    expect(COMMANDS).toHaveLength(36);
    expect(new Set(COMMANDS).size).toBe(36);
    expect(SHELL_COMMANDS).toHaveLength(12);
    expect(new Set(SHELL_COMMANDS).size).toBe(12);
  });

  it('posts the command with its defined arguments and resolves with the answer', async () => {
    const post = install(async () => ({ file: '/h/.codex/config.toml' }));
    const answer = await invoke('preview', { tool: 'codex', mapping: null, speed: undefined });
    expect(answer).toEqual({ file: '/h/.codex/config.toml' });
    expect(post).toHaveBeenCalledWith({ cmd: 'preview', args: { tool: 'codex', mapping: null } });
  });

  it('takes the window\'s one-shot key as it starts and sends it with every message, out of reach afterwards', async () => {
    const scope = globalThis as Record<string, unknown>;
    handOverOnce('__velkarisBridgeKey', 'f00d'.repeat(16));
    vi.resetModules();
    const fresh = await import('./bridge');
    expect('__velkarisBridgeKey' in scope).toBe(false);
    const post = install(async () => null);
    await fresh.invoke('inspect', { tool: 'codex' });
    await fresh.invoke('plugin:window|show');
    expect(post.mock.calls.map(([message]) => message)).toEqual([
      { cmd: 'inspect', args: { tool: 'codex' }, token: 'f00d'.repeat(16) },
      { cmd: 'plugin:window|show', args: {}, token: 'f00d'.repeat(16) },
    ]);
  });

  it.each([
    ['its answer', () => Promise.resolve({ file: '/h/.codex/config.toml' }), { answer: { file: '/h/.codex/config.toml' } }],
    ['its error, as text', () => Promise.reject(new Error('配置路径无效。')), { error: '配置路径无效。' }],
  ])("takes the Inspection the window asked for at the document's start, once: %s", async (_, make, outcome) => {
    const scope = globalThis as Record<string, unknown>;
    const given = make();
    given.catch(() => undefined);
    handOverOnce('__velkarisFirstInspection', given);
    vi.resetModules();
    const fresh = await import('./bridge');
    expect('__velkarisFirstInspection' in scope).toBe(false);
    const taken = fresh.takeFirstInspection();
    expect(taken).toBeDefined();
    expect(await taken!.then((answer) => ({ answer }), (error: unknown) => ({ error }))).toEqual(outcome);
    expect(fresh.takeFirstInspection()).toBeUndefined();
  });

  it('has no early Inspection outside the window', async () => {
    vi.resetModules();
    const fresh = await import('./bridge');
    expect(fresh.takeFirstInspection()).toBeUndefined();
  });

  it.each([
    ['a text', '配置路径无效。', '配置路径无效。'],
    ['an Error', new Error('配置路径无效。'), '配置路径无效。'],
    ['anything else', { code: 1 }, GENERIC_FAILURE],
  ])('rejects with the error text when the native side fails with %s', async (_, thrown, text) => {
    install(async () => {
      throw thrown;
    });
    await expect(invoke('inspect', { tool: 'codex' })).rejects.toBe(text);
  });

  it.each([
    ['the native text', '配置路径无效。', '无法读取桌面版状态。', '配置路径无效。'],
    ['a failure without text', GENERIC_FAILURE, '无法读取桌面版状态。', '无法读取桌面版状态。'],
    ['a failure of the page itself', new TypeError('x is undefined'), '无法读取桌面版状态。', '无法读取桌面版状态。'],
    ['no fallback named', new TypeError('x is undefined'), undefined, GENERIC_FAILURE],
  ])('shows %s as the message of a failure', (_, error, fallback, shown) => {
    expect(messageOf(error, fallback)).toBe(shown);
  });

  it('refuses a name outside both lists without posting', async () => {
    const post = install(async () => null);
    await expect(invoke('plugin:shell|open' as never)).rejects.toMatch('unknown command');
    expect(post).not.toHaveBeenCalled();
  });

  it('rejects when there is no native side', async () => {
    await expect(invoke('incoming_tool')).rejects.toBe(GENERIC_FAILURE);
  });

  // Runs `body` with the global event methods on a fresh target it can dispatch on.
  function withEvents(body: (target: EventTarget) => void) {
    const target = new EventTarget();
    const g = globalThis as Record<string, unknown>;
    const saved = [g.addEventListener, g.removeEventListener];
    g.addEventListener = target.addEventListener.bind(target);
    g.removeEventListener = target.removeEventListener.bind(target);
    try {
      body(target);
    } finally {
      [g.addEventListener, g.removeEventListener] = saved;
    }
  }

  it('delivers event payloads until stopped', () => {
    withEvents((target) => {
      const seen: unknown[] = [];
      const stop = listen('incoming-changed', (payload) => seen.push(payload));
      target.dispatchEvent(new CustomEvent('incoming-changed', { detail: 1 }));
      stop();
      target.dispatchEvent(new CustomEvent('incoming-changed', { detail: 2 }));
      expect(seen).toEqual([1]);
    });
  });

  it("delivers only the asked download's progress", () => {
    withEvents((target) => {
      const seen: unknown[] = [];
      const stop = listenDownload(2, (progress) => seen.push(progress));
      const send = (detail: unknown) => target.dispatchEvent(new CustomEvent(UPDATE_DOWNLOAD, { detail }));
      send({ rid: 2, event: 'started', contentLength: 10 });
      send({ rid: 1, event: 'progress', chunkLength: 4 });
      send(null);
      send({ rid: 2, event: 'progress', chunkLength: 10 });
      send({ rid: 2, event: 'finished' });
      stop();
      send({ rid: 2, event: 'finished' });
      expect(seen).toEqual([
        { rid: 2, event: 'started', contentLength: 10 },
        { rid: 2, event: 'progress', chunkLength: 10 },
        { rid: 2, event: 'finished' },
      ]);
    });
  });
});
