// The page's start: the ChatGPT tab is always the first view, and its Inspection is asked for before
// anything is drawn (by the window, at the document's start, or else here). With the configuration at
// hand, the view's first frame is already the one the window shows, and it is drawn once.
import { takeFirstInspection } from './bridge';
import { createToolClient } from './client';
import type { Inspection } from './types';

export type FirstInspection = { inspection: Inspection } | { failure: unknown };

export function loadFirstInspection(): Promise<FirstInspection> {
  return (takeFirstInspection<Inspection>() ?? createToolClient('codex').inspect()).then(
    (inspection) => ({ inspection }),
    (failure: unknown) => ({ failure }),
  );
}
