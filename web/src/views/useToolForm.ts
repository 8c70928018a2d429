// The form of the ChatGPT and Claude Code tab: its values, the Inspection they were loaded from, the stored
// key (and whether the key field still holds it as loaded), whether the user is still editing the address,
// the configuration file row, and what the tab keeps of the form between visits.
import { useEffect, useRef, useState } from 'react';
import type { ToolClient } from '../client';
import type { Frame } from '../frame';
import { useLive } from '../live';
import type { FirstInspection } from '../startup';
import { markPlatform } from '../theme';
import type { ClientTool, Inspection, TemplateStatus } from '../types';
import type { PreviewAnswer } from './toolHooks';
import {
  DEFAULT_ADDRESS,
  DEFAULT_MODEL,
  type FormValues,
  KEY_FIELD_MESSAGES,
  NO_MAPPING,
  type StoredKey,
  formFromInspection,
} from './toolForm';
import type { ToolGuard } from './useToolGuard';

// What App keeps of this tab between visits.
export interface SavedForm {
  values: FormValues;
  more: boolean;
  inspection: Inspection | null;
  status: TemplateStatus | null;
  preview: { text: string | null; error: string | null };
  // The stored key with its address, and what "刷新" was pressed for: a restored form sends the stored key
  // nowhere its own form would not have.
  storedKey: StoredKey | null;
  refreshedFor: string | null;
  keyTyped?: boolean; // the key field holds what the user typed or pasted
  editingAddress?: boolean; // the user was not done with the address
}

export function defaultValues(tool: ClientTool): FormValues {
  return {
    apiKey: '',
    baseUrl: DEFAULT_ADDRESS[tool],
    model: DEFAULT_MODEL[tool],
    speed: 'standard',
    mapping: { ...NO_MAPPING },
    keepOfficialLogin: false,
    channel: null,
  };
}

export interface ToolForm {
  saved: SavedForm | undefined; // what the tab kept of its last visit
  given: Inspection | null; // the page start's Inspection, for the page's first view
  initialPreview: PreviewAnswer;
  values: FormValues;
  more: boolean;
  inspection: Inspection | null;
  // The stored key while the key field holds it as it was loaded: a key the user typed or pasted is the
  // user's own, sent as typed (also when it is the stored one again).
  storedKey: StoredKey | null;
  kept: Pick<SavedForm, 'storedKey' | 'keyTyped' | 'editingAddress'>; // what the tab keeps of these
  // The user edits the address and is not done with it yet (the field has kept the focus, no Enter, no
  // preset picked, no "刷新"): nothing is asked of that address meanwhile.
  editingAddress: boolean;
  showKey: boolean;
  // The values and stored key as they are now, also for an action that awaited meanwhile.
  latest: () => { values: FormValues; storedKey: StoredKey | null };
  patch: (next: Partial<FormValues>) => void;
  change: (next: Partial<FormValues>) => void; // an edit of the user's
  addressDone: () => void; // the user is done with the address
  toggleMore: () => void;
  toggleShowKey: () => void;
  hideKey: () => void;
  load: (next: Inspection, configured: boolean) => void;
  reopen: (next: Inspection) => void; // a new Inspection from outside the form: loaded, the key hidden
  reload: () => Promise<void>; // the Inspection asked again, the form left as it is
  openFile: () => Promise<void>;
  chooseFile: () => Promise<void>;
}

export function useToolForm(
  tool: ClientTool,
  client: ToolClient,
  frame: Frame,
  first: FirstInspection | undefined,
  { guard, notice, setNotice }: Pick<ToolGuard, 'guard' | 'notice' | 'setNotice'>,
): ToolForm {
  const [saved] = useState(() => frame.forms.get<SavedForm>(tool));
  const [given] = useState(() => (first && 'inspection' in first ? first.inspection : null));
  const [loaded] = useState(() => (given && !saved ? formFromInspection(tool, given, false) : null));
  const [values, setValues] = useState<FormValues>(() => saved?.values ?? loaded?.values ?? defaultValues(tool));
  const [more, setMore] = useState(saved?.more ?? false);
  const [inspection, setInspection] = useState<Inspection | null>(saved?.inspection ?? given);
  const [storedKey, setStoredKey] = useState<StoredKey | null>(saved?.storedKey ?? loaded?.storedKey ?? null);
  const [keyTyped, setKeyTyped] = useState(saved?.keyTyped ?? false);
  const [editingAddress, setEditingAddress] = useState(saved?.editingAddress ?? false);
  const [showKey, setShowKey] = useState(false);
  const [initialPreview] = useState<PreviewAnswer>(() => ({
    text: saved?.preview.text ?? null,
    error: saved?.preview.error ?? null,
    loading: false,
    answered: saved !== undefined,
  }));
  const live = useLive();
  const untouched = keyTyped ? null : storedKey;
  const latest = useRef({ values, storedKey: untouched });
  latest.current = { values, storedKey: untouched };

  const patch = (next: Partial<FormValues>) => setValues((current) => ({ ...current, ...next }));

  // An Inspection into the form; the tab's saved form state wins once.
  const load = (next: Inspection, configured: boolean) => {
    const { values: fromFile, storedKey: key } = formFromInspection(tool, next, configured);
    const earlier = frame.forms.take<SavedForm>(tool);
    if (earlier) {
      const sameFile = earlier.inspection?.file === next.file;
      setValues({ ...earlier.values, channel: sameFile ? earlier.values.channel : null });
      setMore(earlier.more);
      setKeyTyped(earlier.keyTyped ?? false);
      setEditingAddress(earlier.editingAddress ?? false);
    } else {
      setValues(fromFile);
      setKeyTyped(false);
      setEditingAddress(false);
    }
    setStoredKey(key);
    setInspection(next);
    if (typeof next.platform === 'string') markPlatform(next.platform);
  };
  const reopen = (next: Inspection) => {
    load(next, false);
    setShowKey(false);
  };

  return {
    saved,
    given,
    initialPreview,
    values,
    more,
    inspection,
    storedKey: untouched,
    kept: { storedKey, keyTyped, editingAddress },
    editingAddress,
    showKey,
    latest: () => latest.current,
    patch,
    change: (next) => {
      if ('apiKey' in next) {
        if (notice && KEY_FIELD_MESSAGES.has(notice.text)) setNotice(null);
        setKeyTyped(true);
      }
      if ('baseUrl' in next) setEditingAddress(true);
      patch(next);
    },
    addressDone: () => setEditingAddress(false),
    toggleMore: () => setMore((open) => !open),
    toggleShowKey: () => setShowKey((shown) => !shown),
    hideKey: () => setShowKey(false),
    load,
    reopen,
    reload: async () => {
      const next = await client.inspect();
      if (live.current) setInspection(next);
    },
    openFile: () =>
      guard(
        async () => {
          await client.openConfigFile();
        },
        { sink: 'file' },
      ),
    chooseFile: () =>
      guard(
        async () => {
          const next = await client.choose();
          if (live.current) reopen(next);
        },
        { sink: 'file' },
      ),
  };
}

// Keeps `form` (as it is when the view goes) for the tab's next visit.
export function useKeptForm(frame: Frame, tool: ClientTool, form: SavedForm): void {
  const latest = useRef(form);
  latest.current = form;
  useEffect(
    () => () => {
      const last = latest.current;
      frame.forms.set<SavedForm>(tool, {
        values: last.values,
        more: last.more,
        inspection: last.inspection,
        status: last.status,
        preview: { text: last.preview.text, error: last.preview.error },
        storedKey: last.storedKey,
        refreshedFor: last.refreshedFor,
        keyTyped: last.keyTyped,
        editingAddress: last.editingAddress,
      });
    },
    [],
  );
}
