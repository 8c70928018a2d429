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

interface MessageHandler {
  postMessage(message: { cmd: string; args: Args; token?: string }): Promise<unknown>;
}

interface Host {
  webkit?: { messageHandlers?: { invoke?: MessageHandler } };
  addEventListener(name: string, listener: (event: Event) => void): void;
  removeEventListener(name: string, listener: (event: Event) => void): void;
}

const known = new Set<string>([...COMMANDS, ...SHELL_COMMANDS]);

// The window hands the page's top frame a key for this launch through a property that gives it once; it
// is taken here, as the bundle starts, and kept where no global reaches. The native side answers only
// messages that carry it (outside the window, as in the unit tests, there is none and none is sent).
export const KEY_PROPERTY = '__velkarisBridgeKey';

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

const given = takeOnce(KEY_PROPERTY);
const key = typeof given === 'string' ? given : undefined;

// The window's script asks for the first view's Inspection at the document's start, while this bundle is
// still on its way, and hands its answer over the same way as the key (none outside the window).
export const FIRST_INSPECTION_PROPERTY = '__velkarisFirstInspection';

let early = takeOnce(FIRST_INSPECTION_PROPERTY);

function host(): Host {
  return globalThis as unknown as Host;
}

// A value left undefined is not sent; an explicit null is.
function defined(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

// The error text the native side gave, whatever shape the web view wrapped it in.
function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error && error.message) return error.message;
  return GENERIC_FAILURE;
}

// Runs one command: resolves with its JSON answer, rejects with its error text (a string).
export async function invoke<T = unknown>(cmd: Command | ShellCommand, args: Args = {}): Promise<T> {
  if (!known.has(cmd)) throw `unknown command: ${cmd}`;
  const handler = host().webkit?.messageHandlers?.invoke;
  if (!handler) throw GENERIC_FAILURE;
  try {
    const message = key === undefined ? { cmd, args: defined(args) } : { cmd, args: defined(args), token: key };
    return (await handler.postMessage(message)) as T;
  } catch (error) {
    throw errorText(error);
  }
}

// The answer to the Inspection the window asked for at the document's start, as `invoke` gives answers
// (rejecting with the error text); undefined when there is none, and after the first call.
export function takeFirstInspection<T = unknown>(): Promise<T> | undefined {
  const answer = early;
  early = undefined;
  if (!(answer instanceof Promise)) return undefined;
  return answer.then(
    (value) => value as T,
    (error: unknown) => {
      throw errorText(error);
    },
  );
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
