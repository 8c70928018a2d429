// A listbox select: the button shows the selected label; a change is reported only when it differs.
import { Listbox, ListboxButton, ListboxOption, ListboxOptions } from '@headlessui/react';
import { Check, ChevronDown } from 'lucide-react';

export interface SelectOption<T extends string> {
  value: T;
  label: string;
  disabled?: boolean;
}

export interface SelectControlProps<T extends string> {
  label: string;
  options: readonly SelectOption<T>[];
  value?: T; // default: the first option
  onChange: (value: T) => void;
  disabled?: boolean;
  id?: string;
}

export function SelectControl<T extends string>({ label, options, value, onChange, disabled, id }: SelectControlProps<T>) {
  const selected = options.find((option) => option.value === value) ?? options[0];
  return (
    <Listbox
      value={selected?.value ?? null}
      onChange={(next: T | null) => {
        if (next !== null && next !== selected?.value) onChange(next);
      }}
      disabled={disabled}
    >
      <ListboxButton id={id} className="input select-button" aria-label={label}>
        <span className="select-label">{selected?.label ?? ''}</span>
        <ChevronDown size={15} aria-hidden="true" />
      </ListboxButton>
      <ListboxOptions anchor={{ to: 'bottom start', gap: 6, padding: 8 }} className="menu select-menu">
        {options.map((option) => (
          <ListboxOption key={option.value} value={option.value} disabled={option.disabled} className="menu-item">
            <span className="menu-check">{option.value === selected?.value && <Check size={14} aria-hidden="true" />}</span>
            <span className="menu-label">{option.label}</span>
          </ListboxOption>
        ))}
      </ListboxOptions>
    </Listbox>
  );
}
