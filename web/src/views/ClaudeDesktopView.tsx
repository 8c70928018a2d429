// The Claude Desktop tab. Provisional frame content: the header and the tool's card; the installation
// watch and the form are built on this.
import { useBusyGuard } from '../busy';
import type { ToolClient } from '../client';
import { type Frame, toolLabel } from '../frame';
import { Header } from '../components/Header';
import { useUpdateChecker } from '../components/UpdateChecker';
import { ToolMark } from '../components/marks';

export interface ClaudeDesktopViewProps {
  client: ToolClient;
  frame: Frame;
}

export function ClaudeDesktopView({ frame }: ClaudeDesktopViewProps) {
  const { busy, run } = useBusyGuard();
  const update = useUpdateChecker(busy, run);
  return (
    <div className="view">
      <Header frame={frame} busy={busy} update={update} />
      <main className="view-body">
        <section className="card">
          <h1 className="card-title">
            <ToolMark tool="claude-desktop" />
            <span>配置 {toolLabel('claude-desktop')}</span>
          </h1>
        </section>
      </main>
    </div>
  );
}
