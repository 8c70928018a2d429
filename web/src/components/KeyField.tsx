// The field "API 密钥": the key input with its two buttons (show or hide the key, clear what was typed), and
// below it the message that asks for the key.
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
  // A message that asks for the key, shown below the field (it marks the input invalid), and its id.
  message?: string | null;
  messageId?: string;
}

export function KeyField(props: KeyFieldProps) {
  const { showKey, message, disabled } = props;
  const messageId = message ? (props.messageId ?? `${props.id}-message`) : undefined;

  return (
    <div className="field">
      <label className="field-label" htmlFor={props.id}>
        API 密钥
      </label>
      <div className="key-field">
        <input
          id={props.id}
          className="input key-input"
          type={showKey ? 'text' : 'password'}
          value={props.value}
          placeholder={props.placeholder}
          required={props.required}
          disabled={disabled}
          autoComplete="off"
          spellCheck={false}
          aria-describedby={messageId}
          aria-invalid={messageId ? true : undefined}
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
          disabled={disabled || props.value === ''}
          onClick={() => props.onChange('')}
        >
          <X size={15} aria-hidden="true" />
        </button>
      </div>
      {message && (
        <p id={messageId} className="field-message" role="alert">
          {message}
        </p>
      )}
    </div>
  );
}
