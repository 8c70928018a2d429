// The ChatGPT and Claude Code tab. Provisional frame content: it loads the Inspection, shows the window,
// and draws the header, the tool's card with the address picker, and the quota panel; the configuration
// form itself is built on this.
import { useEffect, useState } from 'react';
import { messageOf, showWindow } from '../bridge';
import { useBusyGuard } from '../busy';
import type { ToolClient } from '../client';
import { type Frame, toolLabel } from '../frame';
import { markPlatform } from '../theme';
import type { ClientTool, Inspection } from '../types';
import { Header } from '../components/Header';
import { StatusBar } from '../components/StatusBar';
import { useUpdateChecker } from '../components/UpdateChecker';
import { ToolMark } from '../components/marks';
import { ApiAddressPicker } from '../components/ApiAddressPicker';
import { QuotaPanel } from '../components/QuotaPanel';
import { DEFAULT_CLAUDE_ADDRESS, DEFAULT_CODEX_ADDRESS } from '../gateways';

export interface ToolConfigViewProps {
  tool: ClientTool;
  client: ToolClient;
  frame: Frame;
}

export function ToolConfigView({ tool, client, frame }: ToolConfigViewProps) {
  const { busy, run } = useBusyGuard();
  const update = useUpdateChecker(busy, run);
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [address, setAddress] = useState(tool === 'codex' ? DEFAULT_CODEX_ADDRESS : DEFAULT_CLAUDE_ADDRESS);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const answer = await client.inspect();
        if (live) {
          setInspection(answer);
          if (answer.platform) markPlatform(answer.platform);
        }
      } catch (failure) {
        if (live) setError(messageOf(failure));
      }
      await showWindow();
    })();
    return () => {
      live = false;
    };
  }, [client]);

  return (
    <div className="view">
      <Header frame={frame} busy={busy} tabsDisabled={false} update={update} onOpenHistory={() => undefined} />
      <main className="view-body">
        <section className="card">
          <h1 className="card-title">
            <ToolMark tool={tool} />
            <span>配置 {toolLabel(tool)}</span>
          </h1>
          <div className="field">
            <span className="field-label">API 地址</span>
            <ApiAddressPicker value={address} onChange={setAddress} codex={tool === 'codex'} disabled={inspection === null} />
          </div>
          {inspection && (
            <div className="field">
              <span className="field-label">配置文件</span>
              <input className="input" readOnly value={inspection.file} aria-label="配置文件" />
            </div>
          )}
        </section>
        <QuotaPanel client={client} inspection={inspection} />
      </main>
      <StatusBar visible={error !== null} kind="error" message={error ?? ''} onClose={() => setError(null)} />
    </div>
  );
}
