// The look every view shares: the colour tokens of both themes, the font, the three radii and the
// text that may be selected, read from the style sheets the page is built with.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// A style sheet without its comments.
const sheet = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const frame = sheet('./style.css');
const views = sheet('./views/toolConfig.css');

// The declarations of the first rule whose selector is exactly `selector`.
function rule(css: string, selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no rule ${selector}`);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  return Object.fromEntries(
    body
      .split(';')
      .map((declaration) => declaration.trim())
      .filter(Boolean)
      .map((declaration) => {
        const colon = declaration.indexOf(':');
        return [declaration.slice(0, colon).trim(), declaration.slice(colon + 1).replace(/\s+/g, ' ').trim()];
      }),
  );
}

describe('the style sheet', () => {
  const dark = rule(frame, ':root');
  const light = rule(frame, ":root[data-theme='light']");

  it.each([
    ['--bg', '#151515', '#f5f5f3'],
    ['--surface', '#1d1d1d', '#ffffff'],
    ['--input', '#171717', '#fafaf9'],
    ['--hover', '#292929', '#efefec'],
    ['--border', '#343434', '#d9d9d5'],
    ['--text', '#eeeeec', '#252624'],
    ['--muted', '#a3a3a0', '#696b65'],
    ['--accent', '#e5e5e2', '#292c28'],
    ['--success', '#94c9ac', '#34704e'],
    ['--danger', '#ffb3ba', '#a33343'],
  ])('%s is %s dark and %s light', (token, darkValue, lightValue) => {
    expect([dark[token], light[token]]).toEqual([darkValue, lightValue]);
  });

  it('sets 13 px in the system font stack, the Apple system font first, then PingFang SC', () => {
    expect(dark['font-size']).toBe('13px');
    const fonts = dark['font-family'].split(',').map((font) => font.trim().replace(/'/g, ''));
    expect(fonts[0]).toBe('-apple-system');
    expect(fonts.indexOf('PingFang SC')).toBeGreaterThan(0);
    expect(fonts.indexOf('Noto Sans CJK SC')).toBe(fonts.indexOf('PingFang SC') + 1);
  });

  it("draws Linux's page in the same first font found, naming no other system's font", () => {
    const fonts = (stack: string) => stack.split(',').map((font) => font.trim().replace(/'/g, ''));
    const linux = fonts(rule(frame, "body[data-platform='linux']")['font-family']);
    const all = fonts(dark['font-family']);
    expect(linux[0]).toBe('Noto Sans CJK SC');
    expect(linux[linux.length - 1]).toBe('sans-serif');
    for (const other of ['-apple-system', 'BlinkMacSystemFont', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', 'Segoe UI']) {
      expect(all).toContain(other);
      expect(linux).not.toContain(other);
    }
  });

  it('rounds corners only with the radii of 6, 10 and 14 px (circles aside)', () => {
    expect([dark['--radius-s'], dark['--radius-m'], dark['--radius-l']]).toEqual(['6px', '10px', '14px']);
    const radii = [...(frame + views).matchAll(/border-radius:\s*([^;]+);/g)].map((found) => found[1].trim());
    expect(radii.filter((value) => !/^var\(--radius-[sml]\)$/.test(value) && value !== '50%')).toEqual([]);
  });

  it('keeps text unselectable except in inputs, code blocks, alerts and status texts', () => {
    expect(rule(frame, 'html,\nbody')['user-select']).toBe('none');
    const selectable = frame.match(/([^{}]+)\{\s*-webkit-user-select: text;\s*user-select: text;/);
    const selectors = selectable![1].split(',').map((selector) => selector.trim());
    expect(selectors).toEqual(['input', 'textarea', 'pre', 'code', '.selectable', "[role='alert']", "[role='status']"]);
  });

  it('keeps the selected tab\'s look under the pointer: the hover rule lights only the other tabs', () => {
    const hovers = [...(frame + views).matchAll(/([^{}]*\.tool-tab[^{}]*:hover[^{}]*)\{/g)].map((found) => found[1].trim());
    expect(hovers).toEqual(['.tool-tab:not([data-selected]):hover:not(:disabled)']);
    expect(rule(frame, '.tool-tab[data-selected]')).toMatchObject({ background: 'var(--accent)', color: 'var(--accent-text)' });
  });

  it('shows a failed update step in the error colour', () => {
    expect(rule(frame, '.update-failure').color).toBe('var(--danger)');
  });

  it('draws "更多设置" by one rule for every tab', () => {
    expect(rule(frame, '.link-button,\n.more-toggle').height).toBe('26px');
    expect(frame + views).not.toMatch(/\.text-button[^{]*\.more|\.card-head \.(text|link)-button/);
    expect((frame + views).match(/^\.card-head \{/gm)).toHaveLength(1);
  });

  it('never lets the header\'s parts shrink; narrower windows drop the tab marks, then the brand\'s name', () => {
    expect(rule(frame, '.brand').flex).toBe('none');
    expect(rule(frame, '.brand-actions').flex).toBe('none');
    expect(frame).toMatch(/@media \(max-width: 579px\) \{\s*\.tool-tab \.mark \{\s*display: none;/);
    expect(frame).toMatch(/@media \(max-width: 519px\) \{\s*\.brand-name \{\s*position: absolute;/);
    expect(rule(frame, "body[data-platform='darwin'] .brand-row")['padding-left']).toBe('84px');
    // On Linux each end leaves 24 px of the window a window button the window reports there, three at the
    // left until it does, at the zoom the page is drawn at.
    expect(rule(frame, "body[data-platform='linux'] .brand-row")).toEqual({
      'padding-left': 'calc(12px + var(--title-buttons-start, 3) * 24px / var(--page-zoom, 1))',
      'padding-right': 'calc(10px + var(--title-buttons-end, 0) * 24px / var(--page-zoom, 1))',
    });
  });

  it('breaks outside texts anywhere rather than widen their row, and cuts one-line texts with an ellipsis', () => {
    expect(rule(frame, 'html,\nbody')['overflow-wrap']).toBe('anywhere');
    expect(rule(frame, '.clip')).toEqual({ 'min-width': '0', overflow: 'hidden', 'text-overflow': 'ellipsis', 'white-space': 'nowrap' });
    expect(rule(frame, '.quota-remaining,\n.quota-amount,\n.quota-window-value').flex).toBe('none');
  });
});
