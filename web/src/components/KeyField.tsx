// The API key input with its two buttons: show or hide the key, and clear what was typed.
import { Eye, EyeOff, X } from 'lucide-react';

export interface KeyFieldProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
  showKey: boolean;
  onToggleShowKey: () => void;
  // The input and the clear button; the show button follows `toggleDisabled`.
  disabled: boolean;
  toggleDisabled: boolean;
  placeholder?: string;
  required?: boolean;
  // The id of the message shown below the field, which also marks the input invalid.
  messageId?: string;
}

export function KeyField(props: KeyFieldProps) {
  const { showKey } = props;
  return (
    <div className="key-field">
      <input
        id={props.id}
        className="input key-input"
        type={showKey ? 'text' : 'password'}
        value={props.value}
        placeholder={props.placeholder}
        required={props.required}
        disabled={props.disabled}
        autoComplete="off"
        spellCheck={false}
        aria-describedby={props.messageId}
        aria-invalid={props.messageId ? true : undefined}
        onChange={(event) => props.onChange(event.target.value)}
      />
      <button
        type="button"
        className="plain-button icon-button"
        aria-label={showKey ? '隐藏密钥' : '显示密钥'}
        title={showKey ? '隐藏密钥' : '显示密钥'}
        disabled={props.toggleDisabled}
        onClick={props.onToggleShowKey}
      >
        {showKey ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
      </button>
      <button
        type="button"
        className="plain-button icon-button"
        aria-label="清空输入的密钥"
        title="清空输入的密钥"
        disabled={props.disabled || props.value === ''}
        onClick={() => props.onChange('')}
      >
        <X size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
