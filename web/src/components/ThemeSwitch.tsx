// The theme choice as a radio group of three icons.
import { Radio, RadioGroup } from '@headlessui/react';
import { Monitor, Moon, Sun } from 'lucide-react';
import type { Appearance } from '../theme';

const CHOICES: { value: Appearance; title: string; Icon: typeof Monitor }[] = [
  { value: 'system', title: '跟随系统', Icon: Monitor },
  { value: 'dark', title: '石墨灰', Icon: Moon },
  { value: 'light', title: '雾白', Icon: Sun },
];

export interface ThemeSwitchProps {
  value: Appearance;
  onChange: (choice: Appearance) => void;
}

export function ThemeSwitch({ value, onChange }: ThemeSwitchProps) {
  return (
    <RadioGroup value={value} onChange={onChange} className="segments theme-switch" aria-label="外观主题">
      {CHOICES.map(({ value: choice, title, Icon }) => (
        <Radio key={choice} value={choice} className="segment icon-segment" title={title} aria-label={title}>
          <Icon size={15} aria-hidden="true" />
        </Radio>
      ))}
    </RadioGroup>
  );
}
