// The page's one way to the native side: named commands through the web view's message handler, and the
// one event the native side dispatches on `window`.

// The system's own commands.
export const COMMANDS = [
  'inspect',
  'backups',
  'has_official_login',
  'cancel_official_login',
  'update_connection',
  'switch_transport',
  'switch_login_preference',
  'switch_speed',
  'switch_channel',
  'backup_preview',
  'restore',
  'delete_backup',
  'choose',
  'open_config_file',
  'preview',
  'configure',
  'incoming',
  'incoming_tool',
  'models',
  'check',
  'update_template',
  'login_official',
  'official_login_status',
  'quota',
  'measure_api_addresses',
  'check_github_update',
  'open_chatgpt_installer',
  'windows_diagnostics',
  'open_claude_installer',
  'open_claude_desktop_installer',
  'open_claude_desktop_offline_installer',
  'open_wallet',
  'claude_desktop_status',
  'configure_claude_desktop',
  'incoming_claude_desktop',
  'claude_desktop_installation',
] as const;

// The shell's own commands the page is permitted to call.
export const SHELL_COMMANDS = [
  'plugin:app|version',
  'plugin:event|emit',
  'plugin:event|emit_to',
  'plugin:event|listen',
  'plugin:event|unlisten',
  'plugin:process|restart',
  'plugin:resources|close',
  'plugin:updater|check',
  'plugin:updater|download',
  'plugin:updater|install',
  'plugin:window|show',
  'plugin:window|start_dragging',
] as const;

export type Command = (typeof COMMANDS)[number];
export type ShellCommand = (typeof SHELL_COMMANDS)[number];
export type Args = Record<string, unknown>;

// The one event the native side sends.
export const INCOMING_CHANGED = 'incoming-changed';

// The progress of `plugin:updater|download`, for the download of the update held under "rid": one
// "started" (contentLength null when the server gave none), "progress" events whose chunk lengths add up
// to the file's length, then "finished" once every byte is in (the command's answer follows).
export const UPDATE_DOWNLOAD = 'update-download';

export type DownloadProgress =
  | { rid: number; event: 'started'; contentLength: number | null }
  | { rid: number; event: 'progress'; chunkLength: number }
  | { rid: number; event: 'finished' };

// The fallback text for failures that did not come from the native side as text.
export const GENERIC_FAILURE = '操作未完成，请重试。';

// One command as it goes out: to the window's script, which adds the launch's key, or (without it) to the
// message handler.
interface Message {
  cmd: string;
  args: Args;
}

type Send = (message: Message) => Promise<unknown>;

interface Host {
  webkit?: { messageHandlers?: { invoke?: { postMessage: Send } } };
  addEventListener(name: string, listener: (event: Event) => void): void;
  removeEventListener(name: string, listener: (event: Event) => void): void;
}

// Everything a command goes out through is taken here, as the bundle starts (main.tsx imports this before
// any other of the page's own modules), and never looked up again: a frame of the page's origin reaches
// the page's globals and prototypes, and whatever it changes there later sees nothing the page sends.
const ownKeys = Object.keys;
const known: Record<string, true> = Object.create(null);
for (const name of [...COMMANDS, ...SHELL_COMMANDS]) known[name] = true;

function host(): Host {
  return globalThis as unknown as Host;
}

function takeOnce(name: string): unknown {
  const scope = globalThis as Record<string, unknown>;
  try {
    const value = scope[name];
    delete scope[name];
    return value;
  } catch {
    return undefined;
  }
}

// The window's script hands the page's top frame, through a property that gives it once, the function
// that sends a command with the launch's key, which the page never holds: the native side answers only
// messages that carry it. Without it (a frame, or outside the window) messages go to the message handler
// as the page found it at its start, and the window refuses them; with no handler at all (as in the unit
// tests without their fake) every command fails.
export const SEND_PROPERTY = '__velkarisSend';

function handlerSend(): Send | undefined {
  const handler = host().webkit?.messageHandlers?.invoke;
  return handler ? handler.postMessage.bind(handler) : undefined;
}

const given = takeOnce(SEND_PROPERTY);
const send: Send | undefined = typeof given === 'function' ? (given as Send) : handlerSend();

// The window's script asks for the first view's Inspection at the document's start, while this bundle is
// still on its way, and hands its answer over the same way (none outside the window).
export const FIRST_INSPECTION_PROPERTY = '__velkarisFirstInspection';

let early = takeOnce(FIRST_INSPECTION_PROPERTY);

// A value left undefined is not sent; an explicit null is. The copy is made by spreading, which defines
// its properties: no setter anywhere on the prototypes sees them.
function defined(args: Args): Args {
  const out: Args = { ...args };
  const names = ownKeys(out);
  for (let i = 0; i < names.length; i++) {
    if (out[names[i]] === undefined) delete out[names[i]];
  }
  return out;
}

// The error text the native side gave, whatever shape the web view wrapped it in.
function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error && error.message) return error.message;
  return GENERIC_FAILURE;
}

// What `reply` gives, awaited (no `then` of the page's is looked up for it), or its error as text.
async function answered<T>(reply: () => Promise<unknown>): Promise<T> {
  try {
    return (await reply()) as T;
  } catch (error) {
    throw errorText(error);
  }
}

// Runs one command: resolves with its JSON answer, rejects with its error text (a string).
export function invoke<T = unknown>(cmd: Command | ShellCommand, args: Args = {}): Promise<T> {
  return answered<T>(() => {
    if (known[cmd] !== true) throw `unknown command: ${cmd}`;
    if (!send) throw GENERIC_FAILURE;
    return send({ cmd, args: defined(args) });
  });
}

// The answer to the Inspection the window asked for at the document's start, as `invoke` gives answers
// (rejecting with the error text); undefined when there is none, and after the first call.
export function takeFirstInspection<T = unknown>(): Promise<T> | undefined {
  const answer = early;
  early = undefined;
  if (!(answer instanceof Promise)) return undefined;
  return answered<T>(() => answer);
}

// The events the native side sends into the page.
export type NativeEvent = typeof INCOMING_CHANGED | typeof UPDATE_DOWNLOAD;

// Calls `listener` with the payload of every event `name`; the returned function stops it.
export function listen(name: NativeEvent, listener: (payload: unknown) => void): () => void {
  const wrapped = (event: Event) => listener((event as CustomEvent).detail);
  host().addEventListener(name, wrapped);
  return () => host().removeEventListener(name, wrapped);
}

// The error text of a failed command, as a view shows it: the native side's own text, else `fallback`
// (a failure without a text of its own reaches the view as the generic text, so that reads as none).
export function messageOf(error: unknown, fallback = GENERIC_FAILURE): string {
  return typeof error === 'string' && error !== GENERIC_FAILURE ? error : fallback;
}

// Calls `listener` with the progress of the download of the update `rid` (other downloads are left out);
// the returned function stops it.
export function listenDownload(rid: number, listener: (progress: DownloadProgress) => void): () => void {
  return listen(UPDATE_DOWNLOAD, (payload) => {
    const progress = payload as DownloadProgress | null;
    if (progress && typeof progress === 'object' && progress.rid === rid) listener(progress);
  });
}

// Shows and focuses the window (it starts hidden); failures are ignored.
export function showWindow(): Promise<void> {
  return invoke('plugin:window|show').then(
    () => undefined,
    () => undefined,
  );
}

// Downloads the update held under `rid` within `timeout` ms, reporting its progress to `onProgress`.
export async function downloadUpdate(
  rid: number,
  timeout: number,
  onProgress: (progress: DownloadProgress) => void,
): Promise<void> {
  const stop = listenDownload(rid, onProgress);
  try {
    await invoke('plugin:updater|download', { rid, timeout });
  } finally {
    stop();
  }
}
