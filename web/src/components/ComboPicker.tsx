// A text field with a menu of options: typing reports the text at once, choosing an option reports it.
import { type ReactNode, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Combobox, ComboboxButton, ComboboxInput, ComboboxOption, ComboboxOptions } from '@headlessui/react';
import { Check, ChevronDown, X } from 'lucide-react';

export interface ComboPickerProps {
  label: string; // the input's accessible name; the placeholder is "输入或选择" and the label
  menuLabel: string; // the toggle button's label
  value: string;
  onChange: (value: string) => void;
  options: readonly string[];
  id?: string;
  type?: 'text' | 'url';
  required?: boolean; // default true
  disabled?: boolean;
  filter?: boolean; // narrow the menu to the options containing the typed text
  noMatchText?: string; // the disabled entry when filtering leaves nothing
  clearable?: boolean;
  describedBy?: string;
  detail?: (option: string) => ReactNode; // a detail line per option
  onOpen?: () => void; // runs each time the menu opens
  display?: (option: string) => string; // the option's text in the menu (default: itself)
}

function distinctNonBlank(values: readonly string[]): string[] {
  return [...new Set(values.filter((value) => value.trim() !== ''))];
}

function OpenWatch({ open, onOpen }: { open: boolean; onOpen?: () => void }) {
  const was = useRef(false);
  useEffect(() => {
    if (open && !was.current) onOpen?.();
    was.current = open;
  }, [open, onOpen]);
  return null;
}

export function ComboPicker({
  label,
  menuLabel,
  value,
  onChange,
  options,
  id,
  type = 'text',
  required = true,
  disabled,
  filter,
  noMatchText,
  clearable,
  describedBy,
  detail,
  onOpen,
  display,
}: ComboPickerProps) {
  const input = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState<string | null>(null); // typed since the menu was opened by the button
  const needle = (query ?? '').trim().toLowerCase();
  // The library names the input's description itself; the help line given here is kept on it.
  useLayoutEffect(() => {
    if (describedBy) input.current?.setAttribute('aria-describedby', describedBy);
  });
  const shown = filter
    ? options.filter((option) => needle === '' || option.toLowerCase().includes(needle))
    : distinctNonBlank([value, ...options]);

  return (
    <Combobox
      value={value}
      onChange={(chosen: string | null) => {
        if (chosen !== null && chosen !== value) onChange(chosen);
      }}
      disabled={disabled}
      immediate={false}
    >
      {({ open }) => (
        <div className="combo">
          <OpenWatch open={open} onOpen={onOpen} />
          <div className="combo-field">
            <ComboboxInput
              ref={input}
              id={id}
              className="input combo-input"
              type={type}
              aria-label={label}
              placeholder={`输入或选择${label}`}
              required={required}
              autoComplete="off"
              spellCheck={false}
              displayValue={() => value}
              onChange={(event) => {
                setQuery(event.target.value);
                onChange(event.target.value);
              }}
            />
            {clearable && (
              <button
                type="button"
                className="icon-button combo-clear"
                aria-label={`清空 ${label}`}
                title={`清空 ${label}`}
                disabled={disabled || value === ''}
                onClick={() => {
                  onChange('');
                  input.current?.focus();
                }}
              >
                <X size={14} aria-hidden="true" />
              </button>
            )}
            <ComboboxButton className="icon-button combo-toggle" aria-label={menuLabel} title={menuLabel} onClick={() => setQuery(null)}>
              <ChevronDown size={15} aria-hidden="true" />
            </ComboboxButton>
          </div>
          <ComboboxOptions anchor={{ to: 'bottom start', gap: 6, padding: 8 }} modal={false} className="menu combo-menu">
            {shown.length === 0 && filter && noMatchText ? (
              <ComboboxOption value={null} disabled className="menu-item menu-empty">
                {noMatchText}
              </ComboboxOption>
            ) : (
              shown.map((option) => (
                <ComboboxOption key={option} value={option} className="menu-item">
                  <span className="menu-check">{option === value && <Check size={14} aria-hidden="true" />}</span>
                  <span className="menu-text">
                    <span className="menu-label">{display ? display(option) : option}</span>
                    {detail && <span className="menu-detail">{detail(option)}</span>}
                  </span>
                </ComboboxOption>
              ))
            )}
          </ComboboxOptions>
        </div>
      )}
    </Combobox>
  );
}
