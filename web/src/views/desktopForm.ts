// The rules of the Claude Desktop form that need no rendering: its defaults, what a status, a configuration
// answer or a model list puts into it, what each edit changes, what "一键配置" sends, and when the model list
// is asked for and "一键配置" enabled.
import { defaultDesktopModel, desktopModels } from '../desktopModels';
import { DEFAULT_CLAUDE_ADDRESS, sameAddress } from '../gateways';
import type { Connection, DesktopState } from '../types';

export interface DesktopFlags {
  modelDiscovery: boolean;
  context1m: boolean;
  allowAllWebsites: boolean;
}

export interface DesktopForm {
  connection: Connection;
  hasKey: boolean;
  storedKey: string | null; // the stored key's text, when the app keeps it readable
  keyAddress: string | null; // the address the stored key was stored with
  keyTyped: boolean; // the key field holds what the user typed or pasted, not the stored key as loaded
  addressEdited: boolean; // since the last load or refresh
  models: string[];
  options: DesktopFlags;
  more: boolean; // "更多设置" open
}

export function initialDesktopForm(): DesktopForm {
  return {
    connection: { baseUrl: DEFAULT_CLAUDE_ADDRESS, apiKey: '', model: '' },
    hasKey: false,
    storedKey: null,
    keyAddress: null,
    keyTyped: false,
    addressEdited: false,
    models: [],
    options: { modelDiscovery: true, context1m: true, allowAllWebsites: false },
    more: false,
  };
}

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const flag = (value: unknown, otherwise: boolean): boolean => (typeof value === 'boolean' ? value : otherwise);

// The stored key of an answer: the key field shows it again, and sending it unchanged keeps it.
export function withKeyOf(form: DesktopForm, state: DesktopState): DesktopForm {
  const storedKey = text(state.apiKey);
  return {
    ...form,
    hasKey: state.hasKey === true,
    storedKey,
    keyAddress: text(state.baseUrl),
    keyTyped: false,
    connection: { ...form.connection, apiKey: storedKey ?? '' },
    addressEdited: false,
  };
}

// The configuration a status or an applied link reports: the stored key, the address, the model (else
// `otherModel`), the model list and the options. An applied link loads all of it, so that the form shows
// what the link wrote and a later "一键配置" does not put the old address or list back.
export function withState(form: DesktopForm, state: DesktopState, otherModel: string): DesktopForm {
  const keyed = withKeyOf(form, state);
  return {
    ...keyed,
    connection: {
      baseUrl: text(state.baseUrl) ?? form.connection.baseUrl,
      apiKey: keyed.connection.apiKey,
      model: text(state.model) ?? otherModel,
    },
    models: desktopModels(state.models),
    options: {
      modelDiscovery: flag(state.modelDiscovery, true),
      context1m: flag(state.context1m, true),
      allowAllWebsites: state.allowAllWebsites === true,
    },
  };
}

// A listed model list (already sorted): it becomes the list, and an empty model field takes its default.
export function withModels(form: DesktopForm, models: string[]): DesktopForm {
  const connection =
    form.connection.model.trim() === '' ? { ...form.connection, model: defaultDesktopModel(models) ?? '' } : form.connection;
  return { ...form, models, connection };
}

// Typing or clearing the key empties the list: it belonged to the key before. The key is then the user's.
export function withKey(form: DesktopForm, apiKey: string): DesktopForm {
  return { ...form, connection: { ...form.connection, apiKey }, keyTyped: true, models: [] };
}

// An edited address waits for "刷新"; the list of the old address goes when a key is typed.
export function withAddress(form: DesktopForm, baseUrl: string): DesktopForm {
  return {
    ...form,
    connection: { ...form.connection, baseUrl },
    addressEdited: true,
    models: form.connection.apiKey.trim() !== '' ? [] : form.models,
  };
}

export function withOption(form: DesktopForm, name: keyof DesktopFlags, value: boolean): DesktopForm {
  return { ...form, options: { ...form.options, [name]: value } };
}

// The key "一键配置" sends: the stored key as it was loaded goes as the empty text, so that the app keeps
// the key it has (which the native side allows only with the address it was stored with); a key the user
// typed goes as typed, also when it is the stored one again.
export function sentKey(form: DesktopForm): string {
  return !form.keyTyped && form.connection.apiKey === form.storedKey ? '' : form.connection.apiKey;
}

// Whether "一键配置" may ask for the model list with the key field's key before it configures: a key the
// user typed goes to the address the user gives it; the stored key as loaded only to the address it was
// stored with, never to another gateway (the native side then asks for that address's own key).
export function listsBeforeConfigure(form: DesktopForm): boolean {
  if (form.connection.apiKey.trim() === '') return false;
  return sentKey(form) !== '' || (form.keyAddress !== null && sameAddress(form.connection.baseUrl, form.keyAddress));
}

// The model "一键配置" sends: the form's, else the default of `models`; null when there is none.
export function chosenModel(form: DesktopForm, models: readonly string[]): string | null {
  return form.connection.model.trim() !== '' ? form.connection.model : defaultDesktopModel(models);
}

// Whether the model list is asked for: "更多设置" open, the app installed, the first status loaded, the
// address not edited since the last load or refresh, and a key typed.
export function listsModels(form: DesktopForm, installed: boolean, loading: boolean): boolean {
  return form.more && installed && !loading && !form.addressEdited && form.connection.apiKey.trim() !== '';
}

// "一键配置" is enabled when the view is idle and loaded, the app installed, and a key typed or stored.
export function canConfigureDesktop(form: DesktopForm, busy: boolean, loading: boolean, installed: boolean): boolean {
  return !busy && !loading && installed && (form.connection.apiKey.trim() !== '' || form.hasKey);
}

// The key field's placeholder: a readable stored key, a stored key the app keeps encrypted, or none.
export function keyPlaceholder(form: DesktopForm): string | undefined {
  if (form.storedKey !== null) return '留空继续使用当前密钥';
  return form.hasKey ? '密钥已由 Claude 加密，留空继续使用' : undefined;
}
