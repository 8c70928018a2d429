// The Claude Desktop tab: it watches whether the Claude desktop app is installed, loads the app's gateway
// configuration, writes a new one with "一键配置" (address, key, model, three options and the model
// list), and applies configuration links meant for Claude Desktop. Each of these is a hook beside this
// view, on the pieces the ChatGPT and Claude Code tab shares with it; the view composes them and chooses
// what the page shows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { INCOMING_CHANGED, listen } from '../bridge';
import type { ToolClient } from '../client';
import type { Frame } from '../frame';
import { Header } from '../components/Header';
import { InstallerErrorBar } from '../components/InstallerErrorBar';
import { StatusBar } from '../components/StatusBar';
import { useUpdateChecker } from '../components/useUpdateChecker';
import { InstallCard } from './Cards';
import { DesktopCard } from './DesktopCard';
import { canConfigureDesktop, withAddress, withKey, withOption } from './desktopForm';
import { useDesktopActions, useDesktopForm, useDesktopModels, useInstallationWatch } from './desktopHooks';
import { KEY_FIELD_MESSAGES } from './toolForm';
import { useToolGuard } from './useToolGuard';
import { useViewFocus } from './useViewFocus';

export { FORM_KEY, INSTALLATION_KEY, KNOWN_KEY, MODELS_WAIT_MS, NO_MODEL, SAVED } from './desktopHooks';

export interface ClaudeDesktopViewProps {
  client: ToolClient;
  frame: Frame;
}

export function ClaudeDesktopView({ client, frame }: ClaudeDesktopViewProps) {
  const actions = useToolGuard();
  const { busy, guard, notice, setNotice } = actions;
  const update = useUpdateChecker(
    busy,
    useCallback((action: () => Promise<void>) => guard(action, { keepNotice: true }), [guard]),
  );
  const watch = useInstallationWatch(client, frame.forms, actions.acting);
  const { installed } = watch;
  const desktop = useDesktopForm(client, frame.forms, actions);
  const { form, loading, edit } = desktop;
  const models = useDesktopModels(client, desktop, installed, loading);
  const state = useRef({ loading, installed });
  state.current = { loading, installed };
  const apply = useDesktopActions(client, actions, desktop, () => !state.current.loading && state.current.installed);
  const { linkCheck } = apply;
  useEffect(() => {
    void linkCheck();
  }, [loading, installed]);
  useEffect(() => listen(INCOMING_CHANGED, () => void linkCheck()), []);
  const [showKey, setShowKey] = useState(false);

  // What the page shows.
  const installCard = watch.failure !== null || (watch.installation !== null && !installed);
  const keyMessage = !installCard && notice?.kind === 'error' && KEY_FIELD_MESSAGES.has(notice.text) ? notice.text : null;
  const focus = useViewFocus({ busy, page: installCard ? 'install' : 'form', dialog: false });

  let bar = <StatusBar visible={false} kind="success" message="" />;
  if (notice?.kind === 'error' && !keyMessage) {
    bar = <InstallerErrorBar message={notice.text} onClose={() => setNotice(null)} />;
  } else if (notice?.kind === 'success') {
    bar = <StatusBar visible kind="success" message={notice.text} onClose={() => setNotice(null)} />;
  }

  return (
    <div className="view" ref={focus.root} onFocus={focus.onFocus}>
      <Header frame={frame} busy={busy} update={update} />
      <main className="view-body">
        {installCard ? (
          <InstallCard
            tool="claude-desktop"
            title={watch.failure !== null ? '无法检测 Claude 桌面版' : '未检测到 Claude 桌面版'}
            text={watch.failure ?? '请先下载安装 Claude 桌面版，完成后开放配置功能。'}
            failed={watch.failure !== null}
            disabled={busy}
            actions={[
              { label: '下载桌面版', onClick: () => void apply.openInstaller(), primary: true },
              { label: '重新检测', onClick: watch.recheck },
            ]}
          />
        ) : (
          <DesktopCard
            form={form}
            busy={busy}
            disabled={busy || loading}
            installed={installed}
            keyMessage={keyMessage}
            showKey={showKey}
            onToggleShowKey={() => setShowKey(!showKey)}
            onToggleMore={() => edit((form) => ({ ...form, more: !form.more }))}
            onKey={(apiKey) => {
              if (keyMessage) setNotice(null);
              edit((form) => withKey(form, apiKey));
            }}
            onAddress={(baseUrl) => {
              models.clearHelp();
              edit((form) => withAddress(form, baseUrl));
            }}
            onModel={(model) => edit((form) => ({ ...form, connection: { ...form.connection, model } }))}
            onOption={(name, value) => edit((form) => withOption(form, name, value))}
            models={models}
            canConfigure={canConfigureDesktop(form, busy, loading, installed)}
            configuring={apply.configuring}
            onConfigure={() => void apply.configure()}
          />
        )}
      </main>
      {bar}
    </div>
  );
}
