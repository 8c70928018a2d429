// The field "API 密钥": the key input with its two buttons (show or hide the key, clear what was typed), and
// below it the message that asks for the key, brought to where the user looks when it appears.
import { useEffect, useRef } from 'react';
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

// Whether the focus is nowhere the user works: nothing focused, or a button (the one that started what
// failed).
function focusFree(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active instanceof HTMLButtonElement;
}

export function KeyField(props: KeyFieldProps) {
  const { showKey, message, disabled } = props;
  const input = useRef<HTMLInputElement>(null);
  const line = useRef<HTMLParagraphElement>(null);
  const field = useRef<HTMLDivElement>(null);
  const messageId = message ? (props.messageId ?? `${props.id}-message`) : undefined;

  // A new message comes into view with the field, which takes the focus unless the user is at work
  // elsewhere: the user looks at the button that failed, and the field may lie far above it.
  const shown = useRef<string | null>(null);
  useEffect(() => {
    if (!message) {
      shown.current = null;
      return;
    }
    if (message === shown.current || disabled) return;
    shown.current = message;
    line.current?.scrollIntoView?.({ block: 'nearest' });
    input.current?.scrollIntoView?.({ block: 'nearest' });
    // Then the whole field, its label too, where it fits.
    field.current?.scrollIntoView?.({ block: 'nearest' });
    if (focusFree()) input.current?.focus({ preventScroll: true });
  }, [message, disabled]);

  return (
    <div ref={field} className="field">
      <label className="field-label" htmlFor={props.id}>
        API 密钥
      </label>
      <div className="key-field">
        <input
          ref={input}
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
        <p ref={line} id={messageId} className="field-message" role="alert">
          {message}
        </p>
      )}
    </div>
  );
}
