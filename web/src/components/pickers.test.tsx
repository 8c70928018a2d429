import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PRESET_ORIGINS } from '../gateways';
import { resetLatencies } from '../latency';
import { installFakeNative } from '../test/fakeNative';
import { ApiAddressPicker } from './ApiAddressPicker';
import { ComboPicker } from './ComboPicker';
import { Modal } from './Modal';
import { ModelPicker } from './ModelPicker';
import { SelectControl } from './SelectControl';

const [A, B, C] = PRESET_ORIGINS;

function Address({ codex = true, initial = '', disabled = false }: { codex?: boolean; initial?: string; disabled?: boolean }) {
  const [value, setValue] = useState(initial);
  return <ApiAddressPicker value={value} onChange={setValue} codex={codex} disabled={disabled} />;
}

const field = () => screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement;
const optionTexts = () => screen.getAllByRole('option').map((option) => option.textContent);

describe('ApiAddressPicker', () => {
  beforeEach(() => resetLatencies());

  it('measures when its menu opens and offers the presets in the measured order', async () => {
    const fake = installFakeNative().defer('measure_api_addresses');
    const user = userEvent.setup();
    render(<Address initial={`${A}/v1`} />);
    expect(field().placeholder).toBe('输入或选择API 地址');
    expect(field().type).toBe('url');
    await user.click(screen.getByRole('button', { name: '选择 API 地址' }));
    expect(fake.count('measure_api_addresses')).toBe(1);
    expect(optionTexts()).toEqual([`${A}/v1测速中…`, `${B}/v1测速中…`, `${C}/v1测速中…`]);
    await act(async () => fake.deferred('measure_api_addresses')[0].resolve({ [A]: 300, [B]: null, [C]: 42 }));
    await waitFor(() => expect(optionTexts()).toEqual([`${A}/v1300 ms`, `${C}/v142 ms`, `${B}/v1不可达`]));
    await user.click(screen.getByRole('option', { name: new RegExp(`^${C}/v1`) }));
    expect(field().value).toBe(`${C}/v1`);
  });

  it('shares one measurement between the menu and "一键选择"', async () => {
    const fake = installFakeNative().defer('measure_api_addresses');
    const user = userEvent.setup();
    render(
      <>
        <Address />
        <Address codex={false} />
      </>,
    );
    await user.click(screen.getAllByRole('button', { name: '选择 API 地址' })[0]);
    await user.click(screen.getAllByRole('button', { name: '一键选择' })[1]);
    expect(fake.count('measure_api_addresses')).toBe(1);
    expect(screen.getByRole('button', { name: '测速中…' })).toBeTruthy();
    await act(async () => fake.deferred('measure_api_addresses')[0].resolve({ [A]: 80, [B]: 20, [C]: 30 }));
    // The first preset stays first while reachable, even though slower.
    const bare = screen.getAllByRole('combobox', { name: 'API 地址' })[1] as HTMLInputElement;
    await waitFor(() => expect(bare.value).toBe(A));
  });

  it('leaves a field typed during the measurement as typed', async () => {
    const fake = installFakeNative().defer('measure_api_addresses');
    const user = userEvent.setup();
    render(<Address initial="" />);
    await user.click(screen.getByRole('button', { name: '一键选择' }));
    await user.type(field(), 'https://mine.example/v1');
    await act(async () => fake.deferred('measure_api_addresses')[0].resolve({ [A]: 10, [B]: 20, [C]: 30 }));
    await waitFor(() => expect(screen.getByRole('button', { name: '一键选择' })).toBeTruthy());
    expect(field().value).toBe('https://mine.example/v1');
  });

  it('reads "均不可达" and changes nothing when no gateway answers, with the first preset last', async () => {
    const fake = installFakeNative().answer('measure_api_addresses', { [A]: null, [B]: null, [C]: null });
    const user = userEvent.setup();
    render(<Address initial="https://mine.example/v1" />);
    await user.click(screen.getByRole('button', { name: '一键选择' }));
    await waitFor(() => expect(screen.getByRole('button', { name: '均不可达' })).toBeTruthy());
    expect(field().value).toBe('https://mine.example/v1');
    await user.click(screen.getByRole('button', { name: '选择 API 地址' }));
    await waitFor(() => expect(optionTexts()).toEqual([`${B}/v1不可达`, `${C}/v1不可达`, `${A}/v1不可达`]));
    expect(fake.count('measure_api_addresses')).toBe(2);
  });

  it('counts a failed measurement as nothing reachable', async () => {
    installFakeNative().fail('measure_api_addresses', '无法初始化安全网络请求。');
    const user = userEvent.setup();
    render(<Address codex={false} initial={B} />);
    await user.click(screen.getByRole('button', { name: '一键选择' }));
    await waitFor(() => expect(screen.getByRole('button', { name: '均不可达' })).toBeTruthy());
    expect(field().value).toBe(B);
  });

  it('filters the menu by the typed text, and says when nothing matches', async () => {
    installFakeNative().answer('measure_api_addresses', {});
    const user = userEvent.setup();
    render(<Address codex={false} />);
    await user.type(field(), `  ${B.slice(8).toUpperCase()} `);
    await waitFor(() => expect(optionTexts()).toEqual([`${B}不可达`]));
    await user.clear(field());
    await user.type(field(), 'zzz');
    await waitFor(() => expect(optionTexts()).toEqual(['没有匹配的预设地址']));
    expect(screen.getByRole('option').getAttribute('aria-disabled')).toBe('true');
  });

  describe('when the user is done with the address', () => {
    function Tracked({ onDone }: { onDone: () => void }) {
      const [value, setValue] = useState('');
      return (
        <>
          <ApiAddressPicker value={value} onChange={setValue} codex onDone={onDone} />
          <button type="button">elsewhere</button>
        </>
      );
    }

    it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<unknown>, number]>([
      ['Tab', (user) => user.tab(), 1],
      ['Enter', (user) => user.keyboard('{Enter}'), 1],
      ['a click elsewhere', (user) => user.click(screen.getByRole('button', { name: 'elsewhere' })), 1],
      ['more letters', (user) => user.type(field(), 'x'), 0],
      ['its menu opened by its button', (user) => user.click(screen.getByRole('button', { name: '选择 API 地址' })), 0],
      ['a press on "一键选择" while it measures', (user) => user.click(screen.getByRole('button', { name: '一键选择' })), 0],
      // The window loses the focus: the field keeps it, and gets it back.
      ['the window losing the focus', async () => fireEvent.focusOut(field(), { relatedTarget: null }), 0],
    ])('%s: done %i times', async (_, act, times) => {
      installFakeNative().defer('measure_api_addresses');
      const user = userEvent.setup();
      const onDone = vi.fn();
      render(<Tracked onDone={onDone} />);
      await user.type(field(), 'https://127.0.0.1:4435');
      expect(onDone).not.toHaveBeenCalled();
      await act(user);
      expect(onDone).toHaveBeenCalledTimes(times);
    });

    it.each([
      ['a preset picked from the menu', async (user: ReturnType<typeof userEvent.setup>) => {
        await user.click(screen.getByRole('button', { name: '选择 API 地址' }));
        await user.click(await screen.findByRole('option', { name: new RegExp(`^${C}/v1`) }));
      }],
      ['the fastest taken by "一键选择"', (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole('button', { name: '一键选择' }))],
    ])('%s: done', async (_, pick) => {
      installFakeNative().answer('measure_api_addresses', { [A]: null, [B]: null, [C]: 5 });
      const user = userEvent.setup();
      const onDone = vi.fn();
      render(<Tracked onDone={onDone} />);
      await pick(user);
      await waitFor(() => expect(field().value).toBe(`${C}/v1`));
      expect(onDone).toHaveBeenCalled();
    });
  });

  it('does not change a disabled field', async () => {
    const fake = installFakeNative();
    render(<Address disabled initial="x" />);
    expect((screen.getByRole('button', { name: '一键选择' }) as HTMLButtonElement).disabled).toBe(true);
    expect(fake.count('measure_api_addresses')).toBe(0);
  });
});

describe('ComboPicker and ModelPicker', () => {
  it('lists the distinct non-blank values, marks the current one and reports typing and choices', async () => {
    const user = userEvent.setup();
    const changed = vi.fn();
    render(<ComboPicker label="模型" menuLabel="选择模型" value="b" onChange={changed} options={['a', 'b', ' ', 'a', 'c']} />);
    await user.click(screen.getByRole('button', { name: '选择模型' }));
    expect(optionTexts()).toEqual(['a', 'b', 'c']);
    expect(screen.getByRole('option', { name: 'b' }).querySelector('svg')).toBeTruthy();
    expect(screen.getByRole('option', { name: 'a' }).querySelector('svg')).toBeNull();
    await user.click(screen.getByRole('option', { name: 'b' }));
    expect(changed).not.toHaveBeenCalled(); // the same value
    await user.click(screen.getByRole('button', { name: '选择模型' }));
    await user.click(screen.getByRole('option', { name: 'c' }));
    expect(changed).toHaveBeenLastCalledWith('c');
    fireEvent.change(screen.getByRole('combobox', { name: '模型' }), { target: { value: 'bx' } });
    expect(changed).toHaveBeenLastCalledWith('bx');
  });

  it('clears and focuses the field, and is required unless told otherwise', async () => {
    const user = userEvent.setup();
    const changed = vi.fn();
    const { rerender } = render(<ComboPicker label="模型" menuLabel="选择模型" value="m" onChange={changed} options={[]} clearable />);
    const input = screen.getByRole('combobox', { name: '模型' }) as HTMLInputElement;
    expect(input.required).toBe(true);
    await user.click(screen.getByRole('button', { name: '清空 模型' }));
    expect(changed).toHaveBeenLastCalledWith('');
    expect(document.activeElement).toBe(input);
    rerender(<ComboPicker label="模型" menuLabel="选择模型" value="" onChange={changed} options={[]} clearable required={false} />);
    expect((screen.getByRole('button', { name: '清空 模型' }) as HTMLButtonElement).disabled).toBe(true);
    expect(input.required).toBe(false);
  });

  it('ModelPicker is the field "model" described by the help line', async () => {
    const user = userEvent.setup();
    render(
      <>
        <ModelPicker value="" onChange={() => undefined} models={['gpt-6-astra', 'gpt-6-mini']} />
        <p id="models-help">未获取到模型列表。</p>
      </>,
    );
    const input = screen.getByRole('combobox', { name: '模型' });
    expect(input.id).toBe('model');
    expect(input.getAttribute('aria-describedby')).toBe('models-help');
    await user.click(screen.getByRole('button', { name: '选择模型' }));
    expect(optionTexts()).toEqual(['gpt-6-astra', 'gpt-6-mini']);
  });
});

describe('the menu of a ComboPicker', () => {
  const sorted = ['claude-opus-4-1', 'claude-sonnet-4-6', 'claude-sonnet-4-5', 'claude-haiku-4-5'];
  it.each([
    ['the current value among the options: the options in their order', 'claude-sonnet-4-6', sorted, sorted],
    ['the current value not among them: it comes first', 'my-model', ['a', 'b'], ['my-model', 'a', 'b']],
    ['a blank current value stays out', ' ', ['a', 'b'], ['a', 'b']],
  ])('%s', async (_, value, options, entries) => {
    const user = userEvent.setup();
    render(<ModelPicker value={value} onChange={() => undefined} models={options} />);
    await user.click(screen.getByRole('button', { name: '选择模型' }));
    expect(optionTexts()).toEqual(entries);
  });

  it('draws nothing when it has no entry', async () => {
    const user = userEvent.setup();
    render(<ModelPicker value="" onChange={() => undefined} models={[]} />);
    await user.click(screen.getByRole('button', { name: '选择模型' }));
    await user.type(screen.getByRole('combobox', { name: '模型' }), 'x');
    await user.clear(screen.getByRole('combobox', { name: '模型' }));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.querySelector('.combo-menu')).toBeNull();
  });

  // A form that scrolls under a fixed 40 px header: the form shows 40..440; the field is 30 px high.
  function scrolledForm() {
    const user = userEvent.setup();
    render(
      <div data-testid="form" style={{ overflow: 'auto' }}>
        <ModelPicker value="a" onChange={() => undefined} models={['a', 'b']} />
      </div>,
    );
    const form = screen.getByTestId('form');
    const rect = (top: number, height: number, width = 300) => ({ top, bottom: top + height, left: 0, right: width, width, height, x: 0, y: top }) as DOMRect;
    form.getBoundingClientRect = () => rect(40, 400, 400);
    const place = (top: number) => {
      for (const node of form.querySelectorAll<HTMLElement>('.combo, .combo-field, input')) node.getBoundingClientRect = () => rect(top, 30);
      fireEvent.scroll(form);
    };
    return { user, form, place };
  }

  it('follows its field while a scroll keeps the field in view, and closes when the field leaves it', async () => {
    const { user, place } = scrolledForm();
    place(200);
    await user.click(screen.getByRole('button', { name: '选择模型' }));
    expect(screen.getByRole('listbox')).toBeTruthy();
    // The menu follows its field (the library's anchor).
    const menuTop = () => parseFloat(screen.getByRole('listbox').style.top);
    await waitFor(() => expect(Number.isNaN(menuTop())).toBe(false));
    const before = menuTop();
    place(60);
    await waitFor(() => expect(menuTop()).toBe(before - 140));
    // A scroll of the menu's own list or of the window elsewhere leaves it open.
    fireEvent.scroll(screen.getByRole('listbox'));
    expect(screen.getByRole('listbox')).toBeTruthy();
    place(20); // half under the header
    await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
    expect(screen.getByRole('combobox', { name: '模型' }).getAttribute('aria-expanded')).toBe('false');
    // It opens again once the field is back in view.
    place(200);
    await user.click(screen.getByRole('button', { name: '选择模型' }));
    expect(screen.getByRole('listbox')).toBeTruthy();
    place(430); // below the form's bottom
    await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
  });
});

describe('SelectControl', () => {
  const options = [
    { value: 'a', label: '跟随所选模型' },
    { value: 'b', label: 'claude-opus-4-1' },
    { value: 'c', label: '未检测到可用版本', disabled: true },
  ];

  it('defaults to the first option and reports only a different value', async () => {
    const user = userEvent.setup();
    const changed = vi.fn();
    render(<SelectControl label="Opus 模型" options={options} onChange={changed} />);
    const button = screen.getByRole('button', { name: 'Opus 模型' });
    expect(button.textContent).toBe('跟随所选模型');
    await user.click(button);
    const list = screen.getByRole('listbox');
    expect(within(list).getAllByRole('option').map((option) => option.textContent)).toEqual(options.map((o) => o.label));
    expect(within(list).getByRole('option', { name: '未检测到可用版本' }).getAttribute('aria-disabled')).toBe('true');
    await user.click(within(list).getByRole('option', { name: '跟随所选模型' }));
    expect(changed).not.toHaveBeenCalled();
    await user.click(button);
    await user.click(screen.getByRole('option', { name: 'claude-opus-4-1' }));
    expect(changed).toHaveBeenCalledWith('b');
  });
});

describe('menus inside a dialog', () => {
  it('open inside the dialog element, not below it', async () => {
    const user = userEvent.setup();
    render(
      <Modal open title="选择 ChatGPT 版本" onClose={() => undefined}>
        <SelectControl label="使用的 ChatGPT" options={[{ value: 'a', label: 'Codex CLI · 0.153.4' }, { value: 'manual', label: '手动输入版本' }]} onChange={() => undefined} />
      </Modal>,
    );
    await user.click(screen.getByRole('button', { name: '使用的 ChatGPT' }));
    const list = await screen.findByRole('listbox');
    expect(list.closest('dialog')).toBe(document.querySelector('dialog'));
  });
});
