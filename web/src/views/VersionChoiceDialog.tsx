// The version choice of the ChatGPT tab: one of the detected installations or versions typed by hand.
// Every change starts a match (the view runs it and holds its answers back while this dialog is open).
import { type KeyboardEvent, useState } from 'react';
import { Radio, RadioGroup } from '@headlessui/react';
import { Modal } from '../components/Modal';
import { SelectControl, type SelectOption } from '../components/SelectControl';
import type { Selection, TemplateStatus } from '../types';
import { installationLabel, manualSelection } from './toolForm';

const MANUAL = 'manual';
const NONE = '';

type Kind = 'cli' | 'desktop';

export interface VersionChoiceDialogProps {
  status: TemplateStatus | null; // the newest answer, held back or not
  matchPending: boolean;
  matchError: string | null;
  // Starts a match; `immediate` sends it now, otherwise 400 ms after the last call.
  onMatch: (selection: Selection, immediate: boolean) => void;
  onClose: () => void;
}

// What the dialog starts with: the status's own selection.
function initialChoice(status: TemplateStatus | null): { choice: string; kind: Kind; runtime: string; app: string } {
  const selection = status?.selection;
  if (selection?.mode === 'manual') {
    return { choice: MANUAL, kind: selection.kind, runtime: selection.runtimeVersion ?? '', app: selection.appVersion ?? '' };
  }
  // "auto" outlives a refresh only when no installation has a usable version: nothing is chosen then.
  return { choice: selection?.mode === 'installed' ? selection.id : NONE, kind: 'cli', runtime: '', app: '' };
}

interface VersionInputProps {
  label: string;
  value: string;
  maxLength: number;
  placeholder: string;
  onChange: (value: string) => void;
  onEnter: () => void;
}

// A typed version: each keystroke reports the text, Enter asks for the match at once.
function VersionInput({ label, value, maxLength, placeholder, onChange, onEnter }: VersionInputProps) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <input
        className="input"
        value={value}
        maxLength={maxLength}
        placeholder={placeholder}
        spellCheck={false}
        autoComplete="off"
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event: KeyboardEvent) => {
          if (event.key !== 'Enter') return;
          event.preventDefault();
          onEnter();
        }}
      />
    </label>
  );
}

export function VersionChoiceDialog({ status, matchPending, matchError, onMatch, onClose }: VersionChoiceDialogProps) {
  const [initial] = useState(() => initialChoice(status));
  const [choice, setChoice] = useState(initial.choice);
  const [kind, setKind] = useState<Kind>(initial.kind);
  const [runtime, setRuntime] = useState(initial.runtime);
  const [app, setApp] = useState(initial.app);

  const installations = status?.installations ?? [];
  const known = choice === MANUAL || installations.some((entry) => entry.id === choice);
  const options: SelectOption<string>[] = [
    ...(known ? [] : [{ value: NONE, label: status ? '未检测到可用版本' : '正在检测版本…', disabled: true }]),
    ...installations.map((entry) => ({ value: entry.id, label: installationLabel(entry) })),
    { value: MANUAL, label: '手动输入版本' },
  ];

  const matchManual = (next: { kind?: Kind; runtime?: string; app?: string }, immediate = false) => {
    const fields = { kind, runtime, app, ...next };
    onMatch(manualSelection(fields.kind, fields.runtime, fields.app), immediate);
  };

  const line = matchError ?? (matchPending ? '正在匹配…' : status?.needsSelection ? '暂无匹配模板，请选择其他版本。' : status ? '版本已匹配。' : '');
  return (
    <Modal open title="选择 ChatGPT 版本" closeLabel="关闭版本选择" onClose={onClose} className="version-dialog">
      <div className="dialog-fields">
        <div className="field">
          <span className="field-label">使用的 ChatGPT</span>
          <SelectControl
            label="使用的 ChatGPT"
            options={options}
            value={known ? choice : NONE}
            onChange={(next) => {
              setChoice(next);
              if (next === MANUAL) matchManual({});
              else onMatch({ mode: 'installed', id: next }, true);
            }}
          />
        </div>
        {choice === MANUAL && (
          <>
            <div className="field">
              <span className="field-label">版本类型</span>
              <RadioGroup
                value={kind}
                onChange={(next: Kind) => {
                  setKind(next);
                  matchManual({ kind: next });
                }}
                className="segments"
                aria-label="版本类型"
              >
                <Radio value="cli" className="segment">
                  Codex CLI
                </Radio>
                <Radio value="desktop" className="segment">
                  ChatGPT 桌面版
                </Radio>
              </RadioGroup>
            </div>
            <VersionInput
              label={kind === 'cli' ? 'Codex CLI 版本' : '内核版本'}
              value={runtime}
              maxLength={100}
              placeholder="例如 0.153.4"
              onChange={(next) => {
                setRuntime(next);
                matchManual({ runtime: next });
              }}
              onEnter={() => matchManual({}, true)}
            />
            {kind === 'desktop' && (
              <VersionInput
                label="桌面版应用版本（可选）"
                value={app}
                maxLength={64}
                placeholder="例如 26.901.51231"
                onChange={(next) => {
                  setApp(next);
                  matchManual({ app: next });
                }}
                onEnter={() => matchManual({}, true)}
              />
            )}
          </>
        )}
        <p className={`dialog-line${matchError ? ' dialog-error' : ''}`} role={matchError ? 'alert' : 'status'}>
          {line}
        </p>
      </div>
    </Modal>
  );
}
