// The ChatGPT and Claude Code tab: loads the tool's configuration, keeps the form and its live preview,
// applies it with "一键配置" (and configuration links for its tool), and offers the quick switches, the
// version choice, the official login, the installers and the backup history. Each of these is a hook of
// its own beside this view; the view composes them and chooses what the page shows.
import { useCallback, useState } from 'react';
import { messageOf } from '../bridge';
import type { ToolClient } from '../client';
import type { Frame } from '../frame';
import type { FirstInspection } from '../startup';
import type { ClientTool } from '../types';
import { DragRow, Header } from '../components/Header';
import { InstallerErrorBar } from '../components/InstallerErrorBar';
import { QuotaPanel } from '../components/QuotaPanel';
import { StatusBar } from '../components/StatusBar';
import { useUpdateChecker } from '../components/useUpdateChecker';
import { BackupHistoryPage, BackupPreviewDialog } from './BackupHistory';
import { InstallCard, SuccessCard } from './Cards';
import { ConfigCard } from './ConfigCard';
import { KeepLoginDialog, OfficialDialog } from './OfficialDialogs';
import { VersionChoiceDialog } from './VersionChoiceDialog';
import { KEY_FIELD_MESSAGES, canConfigure, successText, versionProblem } from './toolForm';
import { useLivePreview, useModelList } from './toolHooks';
import { useBackupHistory } from './useBackupHistory';
import { useConfigure } from './useConfigure';
import { useInstallers } from './useInstallers';
import { useOfficialLogin } from './useOfficialLogin';
import { useQuickSwitches } from './useQuickSwitches';
import { useKeptForm, useToolForm } from './useToolForm';
import { useToolGuard } from './useToolGuard';
import { useToolStart } from './useToolStart';
import { useVersionMatch } from './useVersionMatch';
import { useViewFocus } from './useViewFocus';
import './toolConfig.css';

export interface ToolConfigViewProps {
  tool: ClientTool;
  client: ToolClient;
  frame: Frame;
  // The page's first view: its Inspection, already asked for. The view is drawn with it at once, busy with
  // the rest of its start-up, and asks for the window as soon as that first frame is committed.
  first?: FirstInspection;
}

type Page = 'config' | 'success' | 'history';

export function ToolConfigView({ tool, client, frame, first }: ToolConfigViewProps) {
  const [page, setPage] = useState<Page>('config');
  const actions = useToolGuard(
    first !== undefined,
    first && 'failure' in first ? { kind: 'error', text: messageOf(first.failure) } : null,
  );
  const { busy, guard, notice, setNotice } = actions;
  const update = useUpdateChecker(
    busy,
    useCallback((action: () => Promise<void>) => guard(action, { keepNotice: true }), [guard]),
  );
  const form = useToolForm(tool, client, frame, first, actions);
  const versions = useVersionMatch(client, guard, form.saved?.status ?? null);
  const { status } = versions;
  const switches = useQuickSwitches(client, actions, form);
  const installers = useInstallers(client, tool, actions, versions);
  const official = useOfficialLogin(client, actions, form, switches.switchChannel);
  const history = useBackupHistory(client, actions, form, () => setPage('history'));
  const apply = useConfigure(client, tool, actions, form, versions, () => {
    setPage('success');
    history.closePreview();
  });
  // Before the preview and the model list: the start's own requests go out first.
  const starting = useToolStart(client, first, actions, form, versions, apply.linkCheck);
  const { values, inspection } = form;
  const preview = useLivePreview(client, tool, values, inspection, status?.template?.digest, form.initialPreview);
  const models = useModelList(
    client,
    tool,
    form.more,
    values,
    form.storedKey,
    status,
    inspection,
    form.saved?.refreshedFor ?? null,
    form.editingAddress,
  );
  useKeptForm(frame, tool, {
    values,
    more: form.more,
    inspection,
    status: versions.effective,
    preview,
    ...form.kept,
    refreshedFor: models.refreshedFor,
  });

  // What the page shows.
  const onConfig = page === 'config';
  const backup = history.preview;
  const keyMessage = onConfig && notice && notice.kind !== 'success' && KEY_FIELD_MESSAGES.has(notice.text) ? notice.text : null;
  const problem = onConfig && !installers.installCard ? versionProblem(versions.pending, versions.open, status) : null;
  const focus = useViewFocus({
    busy,
    page: page === 'config' && installers.installCard ? 'install' : page,
    dialog: backup !== null || official.status !== null || official.keepDialog || versions.open,
  });

  let bar = <StatusBar visible={false} kind="info" message="" />;
  if (notice && !keyMessage) {
    bar = <StatusBar visible kind={notice.kind} message={notice.text} onClose={() => setNotice(null)} />;
  } else if (notice) {
    // shown under the key field
  } else if (onConfig && installers.error) {
    bar = <InstallerErrorBar message={installers.error} onClose={installers.clearError} />;
  } else if (problem) {
    bar = <StatusBar visible kind="error" message={problem} actions={[{ label: '选择版本', onClick: versions.openDialog, disabled: busy }]} />;
  } else if (onConfig && installers.desktopHint) {
    bar = (
      <StatusBar
        visible
        kind="info"
        message="未检测到桌面版，Codex CLI 可正常配置"
        actions={[{ label: '下载桌面版', onClick: installers.openChatgpt }]}
        onClose={installers.dismissDesktopHint}
      />
    );
  } else if (onConfig && installers.claudeHint) {
    bar = (
      <StatusBar
        visible
        kind="info"
        message="未检测到 Claude Code，可先保存配置，安装后新会话生效。"
        actions={[{ label: '安装指南', onClick: installers.openClaude }]}
        onClose={installers.closeClaudeHint}
      />
    );
  }

  let body;
  if (page === 'history') {
    body = (
      <BackupHistoryPage
        backups={history.backups}
        busy={busy}
        onBack={() => setPage('config')}
        onRefresh={() => void history.refresh()}
        onView={(id) => void history.view(id)}
        onRestore={(id) => void history.restore(id, false)}
      />
    );
  } else if (page === 'success') {
    body = <SuccessCard text={successText(tool, status)} disabled={busy} onDone={() => setPage('config')} />;
  } else if (installers.installCard) {
    body = (
      <InstallCard
        tool="codex"
        title="未检测到 ChatGPT"
        text="请先下载安装 ChatGPT 桌面版，完成后开放配置功能。"
        actions={[{ label: '下载桌面版', onClick: installers.openChatgpt, primary: true }]}
      />
    );
  } else {
    body = (
      <ConfigCard
        tool={tool}
        values={values}
        onChange={form.change}
        onAddressDone={form.addressDone}
        more={form.more}
        onToggleMore={form.toggleMore}
        busy={busy}
        disabled={busy || inspection === null}
        keyMessage={keyMessage}
        showKey={form.showKey}
        onToggleShowKey={form.toggleShowKey}
        models={{
          ...models,
          // "刷新" is the user's own request for the address in the field, done or not.
          refresh: () => {
            form.addressDone();
            models.refresh();
          },
        }}
        inspection={inspection}
        file={{ error: actions.fileError, onOpen: () => void form.openFile(), onChoose: () => void form.chooseFile() }}
        preview={preview}
        versions={{
          status,
          matchPending: versions.pending,
          onOpenVersions: versions.openDialog,
          onUpdateTemplate: () => void versions.updateTemplate(),
          onDownloadDesktop: installers.openChatgpt,
        }}
        switches={{
          onKeepChange: official.keepChange,
          onSpeed: (speed) => void switches.chooseSpeed(speed),
          onTransport: (on) => void switches.chooseTransport(on),
          onChannel: (channel) => void official.chooseChannel(channel),
        }}
        canConfigure={canConfigure({ busy, inspected: inspection !== null, values, status, matchPending: versions.pending, preview })}
        configuring={apply.configuring}
        onConfigure={() => void apply.configure()}
      />
    );
  }

  return (
    <div className="view tool-view" ref={focus.root} onFocus={focus.onFocus}>
      {page === 'history' ? (
        <DragRow />
      ) : (
        <Header frame={frame} busy={busy} tabsDisabled={busy && !starting} update={update} onOpenHistory={() => void history.open()} />
      )}
      <main className="view-body">
        {body}
        {onConfig && <QuotaPanel client={client} inspection={inspection} />}
      </main>
      {bar}
      {versions.open && (
        <VersionChoiceDialog
          status={versions.effective}
          matchPending={versions.pending}
          matchError={versions.error}
          onMatch={versions.match}
          onClose={versions.close}
        />
      )}
      {official.status && (
        <OfficialDialog
          status={official.status}
          busy={busy}
          loggingIn={official.loggingIn}
          error={actions.dialogError}
          onLogin={() => void official.login()}
          onCancelLogin={official.cancelLogin}
          onClose={official.close}
        />
      )}
      {official.keepDialog && <KeepLoginDialog onEnable={official.enableKeep} onClose={official.closeKeep} />}
      {backup && (
        <BackupPreviewDialog
          preview={backup}
          busy={busy}
          error={actions.dialogError}
          onDelete={() => void history.remove(backup.id)}
          onRestore={() => void history.restore(backup.id, true)}
          onClose={history.closePreview}
        />
      )}
    </div>
  );
}
