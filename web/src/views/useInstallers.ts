// The installers of the ChatGPT and Claude Code tabs and the hints that offer them: the install card of a
// ChatGPT tab without any installation, the installers themselves (outside the busy guard, one at a time,
// the ChatGPT one followed by a watch when no installation was known), their failure, and the two hints.
import { useRef, useState } from 'react';
import { messageOf } from '../bridge';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { ClientTool } from '../types';
import { hasKind } from './toolForm';
import { useInstallerWatch } from './toolHooks';
import type { ToolGuard } from './useToolGuard';
import type { VersionMatch } from './useVersionMatch';

export const DESKTOP_HINT_KEY = 'velkaris.desktop-install-hint-dismissed';

export interface Installers {
  installCard: boolean; // ChatGPT without any installation: the card stands in for the form
  error: string | null; // the last installer's failure
  clearError: () => void;
  openChatgpt: () => void;
  openClaude: () => void;
  desktopHint: boolean; // ChatGPT with a Codex CLI and no desktop app, unless dismissed for good
  dismissDesktopHint: () => void;
  claudeHint: boolean; // Claude Code without an installation, until closed in this view
  closeClaudeHint: () => void;
}

function readHintDismissed(): boolean {
  try {
    return localStorage.getItem(DESKTOP_HINT_KEY) === 'true';
  } catch {
    return false;
  }
}

export function useInstallers(
  client: ToolClient,
  tool: ClientTool,
  { acting }: Pick<ToolGuard, 'acting'>,
  versions: Pick<VersionMatch, 'status' | 'effective' | 'isOpen' | 'accept'>,
): Installers {
  const codex = tool === 'codex';
  const { status } = versions;
  const [error, setError] = useState<string | null>(null);
  const [hintDismissed, setHintDismissed] = useState(readHintDismissed);
  const [claudeHintClosed, setClaudeHintClosed] = useState(false);
  const live = useLive();
  const running = useRef(false);
  const startWatch = useInstallerWatch(client, status, () => !acting() && !versions.isOpen(), versions.accept);

  const open = (installer: () => Promise<unknown>, watch: boolean) => {
    if (running.current) return;
    running.current = true;
    setError(null);
    if (watch) startWatch();
    installer()
      .catch((failure) => {
        if (live.current) setError(messageOf(failure));
      })
      .finally(() => {
        running.current = false;
      });
  };

  return {
    installCard: codex && status !== null && status.installations.length === 0,
    error,
    clearError: () => setError(null),
    openChatgpt: () => open(() => client.openChatgptInstaller(false), (versions.effective?.installations.length ?? 0) === 0),
    openClaude: () => open(() => client.openClaudeInstaller(), false),
    desktopHint: codex && !hintDismissed && hasKind(status, 'cli') && !hasKind(status, 'desktop'),
    dismissDesktopHint: () => {
      setHintDismissed(true);
      try {
        localStorage.setItem(DESKTOP_HINT_KEY, 'true');
      } catch {
        // the hint stays closed for this page
      }
    },
    claudeHint: !codex && !claudeHintClosed && status !== null && status.installations.length === 0,
    closeClaudeHint: () => setClaudeHintClosed(true),
  };
}
