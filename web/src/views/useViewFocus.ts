// Where the keyboard's focus goes as a tab's view changes under it, so that it never falls to the document
// (where a keyboard user starts over and a screen reader says nothing): to the new page's heading when the
// page changes; back to the control that opened a dialog when the dialog closes; back to the control an
// action was started from when the action ends. Each only once the action has ended, when the focus was
// lost meanwhile (its control went away or was disabled), and once the user has been at work in the view:
// a view that merely starts moves nothing.
import { type FocusEvent, useEffect, useRef } from 'react';

export interface ViewState {
  busy: boolean; // an action runs
  page: string; // what the view shows: a change is a new page
  dialog: boolean; // one of the view's dialogs is open
}

type Target = 'heading' | 'opener' | 'last';

const lost = () => document.activeElement === null || document.activeElement === document.body;

// A control that can take the focus again: still in the document and enabled.
function usable(element: HTMLElement | null): HTMLElement | null {
  return element !== null && element.isConnected && !element.matches(':disabled') ? element : null;
}

export function useViewFocus({ busy, page, dialog }: ViewState) {
  const root = useRef<HTMLDivElement>(null);
  const last = useRef<HTMLElement | null>(null); // the last control focused in the view, outside its dialogs
  const opener = useRef<HTMLElement | null>(null);
  const before = useRef({ busy, page, dialog });
  const pending = useRef<Target | null>(null);

  useEffect(() => {
    const was = before.current;
    before.current = { busy, page, dialog };
    if (dialog && !was.dialog) opener.current = last.current;
    if (page !== was.page) pending.current = 'heading';
    else if (was.dialog && !dialog && pending.current !== 'heading') pending.current = 'opener';
    else if (was.busy && !busy) pending.current ??= 'last';
    const want = pending.current;
    if (busy || want === null) return;
    pending.current = null;
    if (!lost() || last.current === null) return;
    const heading = root.current?.querySelector<HTMLElement>('main h1') ?? null;
    const target = want === 'opener' ? usable(opener.current) : want === 'last' ? usable(last.current) : null;
    (target ?? heading)?.focus();
  });

  return {
    root,
    // On the view's root: remembers each control the focus comes to, except in dialogs and menus.
    onFocus: (event: FocusEvent<HTMLElement>) => {
      const target = event.target;
      if (target instanceof HTMLElement && root.current?.contains(target) && target.closest('dialog') === null) {
        last.current = target;
      }
    },
  };
}
