// The model field: a combo picker over the fetched model names, described by the help line.
import { ComboPicker } from './ComboPicker';

export interface ModelPickerProps {
  value: string;
  onChange: (value: string) => void;
  models: readonly string[];
  required?: boolean;
  disabled?: boolean;
  clearable?: boolean;
}

export function ModelPicker({ value, onChange, models, required, disabled, clearable }: ModelPickerProps) {
  return (
    <ComboPicker
      id="model"
      label="模型"
      menuLabel="选择模型"
      describedBy="models-help"
      value={value}
      onChange={onChange}
      options={models}
      required={required}
      disabled={disabled}
      clearable={clearable}
    />
  );
}
