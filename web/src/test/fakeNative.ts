// A fake native side for component tests: it stands where the web view's message handler stands, answers
// each command as the test says, logs every call with its exact payload, holds deferred answers that the
// test resolves in any order, and emits native events into the page.
import type { Args } from '../bridge';

export interface Call {
  cmd: string;
  args: Args;
}

// An answer: a value, or a function of the call's arguments (which may throw a text or return a promise).
export type Answer = unknown | ((args: Args, call: Call) => unknown);

export interface Deferred {
  cmd: string;
  args: Args;
  resolve: (value: unknown) => void;
  reject: (text: string) => void;
  settled: boolean;
}

// What the frame asks of the shell at start, answered unless a test says otherwise.
export const DEFAULT_ANSWERS: Record<string, Answer> = {
  'plugin:app|version': '0.2.4',
  'plugin:window|show': null,
  'plugin:window|start_dragging': null,
  'plugin:event|listen': 1,
  'plugin:event|unlisten': null,
  'plugin:updater|check': null,
  'plugin:resources|close': null,
  incoming_tool: null,
};

class Failure {
  constructor(readonly text: string) {}
}

export class FakeNative {
  readonly calls: Call[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly deferredCommands = new Set<string>();
  private readonly held: Deferred[] = [];

  constructor() {
    for (const [cmd, answer] of Object.entries(DEFAULT_ANSWERS)) this.answers.set(cmd, answer);
  }

  // Every later call of `cmd` answers with `answer` (a value or a function of the arguments).
  answer(cmd: string, answer: Answer): this {
    this.deferredCommands.delete(cmd);
    this.answers.set(cmd, answer);
    return this;
  }

  // Every later call of `cmd` fails with the error text `text`.
  fail(cmd: string, text: string): this {
    return this.answer(cmd, new Failure(text));
  }

  // Answers for the next calls of `cmd`, in order; the last one stays for any further call.
  sequence(cmd: string, ...answers: Answer[]): this {
    let next = 0;
    return this.answer(cmd, (args: Args, call: Call) => {
      const answer = answers[Math.min(next++, answers.length - 1)];
      return typeof answer === 'function' ? (answer as (a: Args, c: Call) => unknown)(args, call) : answer;
    });
  }

  // Every later call of `cmd` stays pending until the test settles it through `deferred(cmd)`.
  defer(cmd: string): this {
    this.deferredCommands.add(cmd);
    return this;
  }

  // The pending (and settled) deferred calls of `cmd`, oldest first.
  deferred(cmd: string): Deferred[] {
    return this.held.filter((entry) => entry.cmd === cmd);
  }

  // The argument objects `cmd` was called with, in order.
  callsOf(cmd: string): Args[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  count(cmd: string): number {
    return this.callsOf(cmd).length;
  }

  // Dispatches the native event `name` into the page, as the window does.
  emit(name: string, payload: unknown = null): void {
    window.dispatchEvent(new CustomEvent(name, { detail: payload }));
  }

  // The message handler's postMessage.
  post = (message: { cmd: string; args: Args }): Promise<unknown> => {
    // The payload as it would cross to the native side: JSON, nothing else.
    const call: Call = { cmd: message.cmd, args: JSON.parse(JSON.stringify(message.args ?? {})) };
    this.calls.push(call);
    if (this.deferredCommands.has(call.cmd)) {
      return new Promise((resolve, reject) => {
        const entry: Deferred = {
          cmd: call.cmd,
          args: call.args,
          settled: false,
          resolve: (value) => {
            entry.settled = true;
            resolve(value);
          },
          reject: (text) => {
            entry.settled = true;
            reject(text);
          },
        };
        this.held.push(entry);
      });
    }
    if (!this.answers.has(call.cmd)) return Promise.reject(`fake native: no answer for ${call.cmd}`);
    const answer = this.answers.get(call.cmd);
    return (async () => {
      const value = typeof answer === 'function' ? await (answer as (a: Args, c: Call) => unknown)(call.args, call) : answer;
      if (value instanceof Failure) throw value.text;
      return value;
    })();
  };
}

let installed: FakeNative | null = null;

// The web view's message handler, put in place by the set-up file before a test file loads the page's
// code (which takes it once, as it starts): it hands every message to the fake installed at the time, and
// without one fails as the web view does without a native side, with no text.
export function installMessageHandler(): void {
  const postMessage = (message: { cmd: string; args: Args }) =>
    installed ? installed.post(message) : Promise.reject(undefined);
  (globalThis as Record<string, unknown>).webkit = { messageHandlers: { invoke: { postMessage } } };
}

// Puts a fresh fake behind the message handler; `uninstallFakeNative` (run after every test by the set-up
// file) takes it away.
export function installFakeNative(): FakeNative {
  installed = new FakeNative();
  return installed;
}

export function uninstallFakeNative(): void {
  installed = null;
}

// Puts `value` on the page's global `name` the way the window's script hands its values over: given once,
// then the property is gone.
export function handOverOnce(name: string, value: unknown): void {
  const scope = globalThis as Record<string, unknown>;
  Object.defineProperty(scope, name, {
    configurable: true,
    get() {
      delete scope[name];
      return value;
    },
  });
}
