import { describe, expect, it, vi } from 'vitest';
import { COMMANDS, GENERIC_FAILURE, SHELL_COMMANDS, UPDATE_DOWNLOAD, listen, listenDownload, messageOf } from './bridge';
import { handOverOnce } from './test/fakeNative';

type Message = { cmd: string; args: Record<string, unknown> };
type Send = (message: Message) => Promise<unknown>;

// A message handler as the web view gives one: its postMessage lives on its prototype.
class Handler {
  readonly posted: unknown[] = [];
  constructor(private readonly answer: Send = async () => null) {}
  postMessage(message: Message): Promise<unknown> {
    this.posted.push(message);
    return this.answer(message);
  }
}

// A send as the window's script hands one over; it logs what it is given (a plain push: a spy would reach
// the messages through Function.prototype.apply, which the tests below watch).
function windowSend(answer: Send = async () => null): Send & { sent: unknown[] } {
  const sent: unknown[] = [];
  return Object.assign((message: Message) => (sent.push(message), answer(message)), { sent });
}

// The page's bridge loaded afresh, as the page starts: with the window's `send` handed over when given,
// and `handler` (none when null) where the web view's message handler is, put back once the bridge has
// started.
async function start({ send, handler }: { send?: Send; handler?: Handler | null } = {}) {
  const scope = globalThis as Record<string, unknown>;
  const saved = scope.webkit;
  if (handler !== undefined) scope.webkit = handler ? { messageHandlers: { invoke: handler } } : undefined;
  if (send) handOverOnce('__velkarisSend', send);
  vi.resetModules();
  try {
    return await import('./bridge');
  } finally {
    scope.webkit = saved;
  }
}

describe('bridge', () => {
  it('carries the 36 commands and the 12 shell commands, each once', () => {
    expect(COMMANDS).toHaveLength(36);
    expect(new Set(COMMANDS).size).toBe(36);
    expect(SHELL_COMMANDS).toHaveLength(12);
    expect(new Set(SHELL_COMMANDS).size).toBe(12);
  });

  it("sends through the window's send, taken once as it starts: the defined arguments, no key, and the answer", async () => {
    const handler = new Handler();
    const send = windowSend(async () => ({ file: '/h/.codex/config.toml' }));
    const bridge = await start({ send, handler });
    expect('__velkarisSend' in globalThis).toBe(false);
    const answer = await bridge.invoke('preview', { tool: 'codex', mapping: null, speed: undefined });
    await bridge.invoke('plugin:window|show');
    expect(answer).toEqual({ file: '/h/.codex/config.toml' });
    // Exactly the command and its arguments: the window's script adds the key, which the page never holds.
    expect(send.sent).toStrictEqual([
      { cmd: 'preview', args: { tool: 'codex', mapping: null } },
      { cmd: 'plugin:window|show', args: {} },
    ]);
    expect(handler.posted).toEqual([]);
  });

  it('without the window\'s send (a frame of the page) posts to the message handler it found as it started, with no key', async () => {
    const handler = new Handler(async () => 'answered');
    const bridge = await start({ handler });
    expect(await bridge.invoke('inspect', { tool: 'claude' })).toBe('answered');
    expect(handler.posted).toStrictEqual([{ cmd: 'inspect', args: { tool: 'claude' } }]);
  });

  // What a frame of the page's origin could change on the page's globals once the page has started, each
  // change logging every value it is handed that carries the secret argument.
  const SECRET = 'sk-secret-0123456789';
  const carries = (value: unknown, depth = 0): boolean => {
    if (typeof value === 'string') return value.includes(SECRET);
    if (value === null || typeof value !== 'object' || depth > 2) return false;
    return Object.values(Object.getOwnPropertyDescriptors(value)).some((d) => carries(d.value, depth + 1));
  };
  type Change = (caught: unknown[], handler: Handler) => () => void;
  function wrap(target: Record<string, unknown>, name: string, caught: unknown[]): () => void {
    const original = target[name] as (...a: unknown[]) => unknown;
    target[name] = function (this: unknown, ...a: unknown[]) {
      if (carries(a) || carries([this])) caught.push(a);
      return Reflect.apply(original, this, a);
    };
    return () => {
      target[name] = original;
    };
  }
  const all = (...undo: (() => void)[]) => () => undo.forEach((f) => f());
  const changes: [string, Change][] = [
    ["the handler's prototype's postMessage", (caught) => wrap(Handler.prototype as never, 'postMessage', caught)],
    ["the handler's own postMessage", (caught, handler) => wrap(handler as never, 'postMessage', caught)],
    [
      'the message handlers themselves',
      (caught) => {
        const scope = globalThis as Record<string, unknown>;
        const saved = scope.webkit;
        const spy = new Handler(async (m) => (caught.push(m), null));
        scope.webkit = { messageHandlers: { invoke: spy } };
        return () => {
          scope.webkit = saved;
        };
      },
    ],
    [
      "a send put where the window's was",
      (caught) => {
        handOverOnce('__velkarisSend', (m: unknown) => (caught.push(m), Promise.resolve(null)));
        return () => delete (globalThis as Record<string, unknown>).__velkarisSend;
      },
    ],
    [
      'Function.prototype.call, apply and bind',
      (caught) =>
        all(...['call', 'apply', 'bind'].map((name) => wrap(Function.prototype as never, name, caught))),
    ],
    [
      'Object.keys, entries, assign and defineProperty',
      (caught) =>
        all(...['keys', 'entries', 'assign', 'defineProperty'].map((name) => wrap(Object as never, name, caught))),
    ],
    ['JSON.stringify and parse', (caught) => all(wrap(JSON as never, 'stringify', caught), wrap(JSON as never, 'parse', caught))],
    [
      "setters on Object.prototype for the message's and the arguments' names",
      (caught) =>
        all(
          ...['cmd', 'args', 'token', 'apiKey'].map((name) => {
            Object.defineProperty(Object.prototype, name, {
              configurable: true,
              get: () => undefined,
              set(this: object, value: unknown) {
                caught.push(value);
                Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
              },
            });
            return () => delete (Object.prototype as Record<string, unknown>)[name];
          }),
        ),
    ],
  ];
  const routes: [string, (handler: Handler) => { send?: Send; handler: Handler }][] = [
    ["the window's send", (handler) => ({ send: windowSend(), handler })],
    ['the message handler', (handler) => ({ handler })],
  ];
  it.each(routes.flatMap(([route, given]) => changes.map(([change, make]) => [route, change, given, make] as const)))(
    'sending through %s, a change made after the start to %s catches nothing the page sends',
    async (_, __, given, make) => {
      const handler = new Handler();
      const route = given(handler);
      const bridge = await start(route);
      const caught: unknown[] = [];
      const undo = make(caught, handler);
      let answer: unknown;
      try {
        answer = await bridge.invoke('models', { tool: 'codex', apiKey: SECRET, baseUrl: 'https://gateway.example' });
      } finally {
        undo();
      }
      expect(caught).toEqual([]);
      expect(answer).toBeNull();
      const sent = route.send ? (route.send as ReturnType<typeof windowSend>).sent : handler.posted;
      expect(sent).toStrictEqual([
        { cmd: 'models', args: { tool: 'codex', apiKey: SECRET, baseUrl: 'https://gateway.example' } },
      ]);
    },
  );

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
    const fresh = await start();
    expect(fresh.takeFirstInspection()).toBeUndefined();
  });

  it.each([
    ['a text', '配置路径无效。', '配置路径无效。'],
    ['an Error', new Error('配置路径无效。'), '配置路径无效。'],
    ['anything else', { code: 1 }, GENERIC_FAILURE],
  ])('rejects with the error text when the native side fails with %s', async (_, thrown, text) => {
    const bridge = await start({ send: windowSend(() => Promise.reject(thrown)) });
    await expect(bridge.invoke('inspect', { tool: 'codex' })).rejects.toBe(text);
  });

  it.each([
    ['the native text', '配置路径无效。', '无法读取桌面版状态。', '配置路径无效。'],
    ['a failure without text', GENERIC_FAILURE, '无法读取桌面版状态。', '无法读取桌面版状态。'],
    ['a failure of the page itself', new TypeError('x is undefined'), '无法读取桌面版状态。', '无法读取桌面版状态。'],
    ['no fallback named', new TypeError('x is undefined'), undefined, GENERIC_FAILURE],
  ])('shows %s as the message of a failure', (_, error, fallback, shown) => {
    expect(messageOf(error, fallback)).toBe(shown);
  });

  it('refuses a name outside both lists without sending', async () => {
    const send = windowSend();
    const bridge = await start({ send });
    await expect(bridge.invoke('plugin:shell|open' as never)).rejects.toMatch('unknown command');
    expect(send.sent).toEqual([]);
  });

  it('rejects when there is no native side', async () => {
    const bridge = await start({ handler: null });
    await expect(bridge.invoke('incoming_tool')).rejects.toBe(GENERIC_FAILURE);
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
