// The root: the active tab (following configuration links), the theme choice, and the per-tab form
// state that survives tab changes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { INCOMING_CHANGED, invoke, listen } from './bridge';
import { createToolClient } from './client';
import { type Frame, isToolId } from './frame';
import { FormStore } from './forms';
import type { FirstInspection } from './startup';
import { type Appearance, applyAppearance, readAppearance, storeAppearance, watchSystemScheme } from './theme';
import type { ToolId } from './types';
import { ClaudeDesktopView } from './views/ClaudeDesktopView';
import { ToolConfigView } from './views/ToolConfigView';

export interface AppProps {
  forms?: FormStore;
  // The first ChatGPT view's Inspection, asked for by the page start (absent: the view asks itself).
  first?: FirstInspection;
}

export function App({ forms: given, first }: AppProps = {}) {
  const [forms] = useState(() => given ?? new FormStore());
  // Only the page's first view starts from it; a later visit of the tab loads afresh.
  const firstView = useRef(first);
  useEffect(() => {
    firstView.current = undefined;
  }, []);
  const [tool, setTool] = useState<ToolId>('codex');
  const [appearance, setAppearanceState] = useState<Appearance>(readAppearance);
  const tabFocus = useRef(false);

  // At start and on every link event: the tool of a pending link becomes the active tab.
  useEffect(() => {
    let live = true;
    const follow = () => {
      invoke<unknown>('incoming_tool').then(
        (answer) => {
          if (live && isToolId(answer)) setTool(answer);
        },
        () => undefined,
      );
    };
    follow();
    const stop = listen(INCOMING_CHANGED, follow);
    return () => {
      live = false;
      stop();
    };
  }, []);

  // The choice is applied and kept when first drawn and on every change; "system" follows the system.
  useEffect(() => {
    applyAppearance(appearance);
    storeAppearance(appearance);
    if (appearance !== 'system') return undefined;
    return watchSystemScheme(() => applyAppearance('system'));
  }, [appearance]);

  const setAppearance = useCallback((choice: Appearance) => setAppearanceState(choice), []);
  const frame = useMemo<Frame>(
    () => ({ tool, selectTool: setTool, forms, appearance, setAppearance, tabFocus }),
    [tool, forms, appearance, setAppearance],
  );
  const codex = useMemo(() => createToolClient('codex'), []);
  const claude = useMemo(() => createToolClient('claude'), []);

  if (tool === 'claude-desktop') return <ClaudeDesktopView key={tool} frame={frame} client={claude} />;
  return (
    <ToolConfigView
      key={tool}
      tool={tool}
      frame={frame}
      client={tool === 'codex' ? codex : claude}
      first={tool === 'codex' ? firstView.current : undefined}
    />
  );
}
