// The common header every view draws: the brand row (the window's drag region) with the product logo
// and name, the tool tabs and the settings button with its dialog.
import { type MouseEvent, useState } from 'react';
import { Settings } from 'lucide-react';
import { invoke } from '../bridge';
import type { Frame } from '../frame';
import { ThemeSwitch } from './ThemeSwitch';
import { ToolTabs } from './ToolTabs';
import { SettingsDialog } from './SettingsDialog';
import { UpdateRow } from './UpdateChecker';
import type { UpdateChecker } from './useUpdateChecker';
import { ProductLogo } from './marks';

// A press on the row itself (not on a control in it) moves the window.
export function startDragging(event: MouseEvent) {
  if (event.button !== 0) return;
  if ((event.target as HTMLElement).closest('button, a, input, select, textarea, dialog, [role="tab"], [role="radio"]')) return;
  invoke('plugin:window|start_dragging').catch(() => undefined);
}

// The empty drag row that stands in for the header (the history page).
export function DragRow() {
  return <div className="brand-row drag-row" onMouseDown={startDragging} />;
}

export interface HeaderProps {
  frame: Frame;
  // The view runs a user action: tabs and the history row are disabled, and so is the update row.
  busy: boolean;
  // Tabs disabled (defaults to busy; the tool views leave them enabled during their start-up loading).
  tabsDisabled?: boolean;
  update: UpdateChecker;
  onOpenHistory?: () => void;
}

export function Header({ frame, busy, tabsDisabled, update, onOpenHistory }: HeaderProps) {
  const [open, setOpen] = useState(false);
  const tooltip = update.available ? '设置 · 有新版本' : '设置';
  return (
    <header className="brand-row" onMouseDown={startDragging}>
      <div className="brand">
        <ProductLogo />
        <span className="brand-name">Velkaris</span>
      </div>
      <div className="brand-actions">
        <ToolTabs tool={frame.tool} onSelect={frame.selectTool} disabled={tabsDisabled ?? busy} focus={frame.tabFocus} />
        <button type="button" className="plain-button icon-button settings-button" aria-label="设置" title={tooltip} onClick={() => setOpen(true)}>
          <Settings size={16} aria-hidden="true" />
          {update.available && <span className="dot settings-dot" role="img" aria-label="有新版本" />}
        </button>
      </div>
      <SettingsDialog
        open={open}
        onClose={() => setOpen(false)}
        themeControl={<ThemeSwitch value={frame.appearance} onChange={frame.setAppearance} />}
        updateRow={<UpdateRow update={update} busy={busy} />}
        updateAvailable={update.available}
        onOpenHistory={onOpenHistory}
        historyDisabled={busy}
      />
    </header>
  );
}
