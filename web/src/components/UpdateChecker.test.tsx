import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBusyGuard } from '../busy';
import { type FakeNative, installFakeNative } from '../test/fakeNative';
import { GENERIC_FAILURE } from '../bridge';
import { UpdateRow } from './UpdateChecker';
import { DOWNLOAD_FAILED, INSTALL_FAILED, PACKAGE_MANAGER, RESTART_FAILED, useUpdateChecker } from './useUpdateChecker';

const found = { rid: 7, currentVersion: '0.2.4', version: '0.3.0', date: null, body: '', rawJson: {} };
const offered = { ...found, rid: 9 };

function Row({ busy = false }: { busy?: boolean }) {
  const guard = useBusyGuard();
  const update = useUpdateChecker(busy || guard.busy, guard.run);
  return <UpdateRow update={update} busy={busy || guard.busy} />;
}

const row = () => screen.getByRole('button', { name: '检查更新' });
const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});
async function mountAndCheck(fake: FakeNative) {
  const view = render(<Row />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(5000);
  });
  return { view, fake };
}
const click = async () => {
  fireEvent.click(row());
  await flush();
  await flush();
};

describe('UpdateChecker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the version, checks after 5 seconds and every 4 hours, and stays idle when nothing is found', async () => {
    const fake = installFakeNative();
    render(<Row />);
    await flush();
    expect(screen.getByTitle('当前版本').textContent).toBe('v0.2.4');
    expect(fake.count('plugin:updater|check')).toBe(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(fake.callsOf('plugin:updater|check')).toEqual([{ timeout: 15000 }]);
    expect(row().textContent).not.toMatch(/检查中|发现新版本/);
    expect(row().getAttribute('title')).toBe('检查更新');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(14_400_000);
    });
    expect(fake.count('plugin:updater|check')).toBe(2);
  });

  it('reads "版本未知" without a version', async () => {
    installFakeNative().fail('plugin:app|version', 'no');
    render(<Row />);
    await flush();
    expect(screen.getByText('版本未知')).toBeTruthy();
    expect(screen.getByRole('group').getAttribute('aria-label')).toBe('当前版本 未知');
  });

  it('falls back to the release feed when the updater throws, and offers what it found', async () => {
    const fake = installFakeNative().fail('plugin:updater|check', 'network down').answer('check_github_update', found);
    await mountAndCheck(fake);
    expect(fake.callsOf('check_github_update')).toEqual([{}]);
    expect(row().textContent).toContain('发现新版本');
    expect(row().getAttribute('title')).toBe('新版本 0.3.0');
    expect(screen.getByRole('img', { name: '有新版本' })).toBeTruthy();
    expect(screen.getByRole('group').getAttribute('aria-label')).toBe('当前版本 0.2.4，新版本 0.3.0');
    expect(screen.getByTitle('新版本').textContent).toBe('v0.3.0');
  });

  it('stays idle without a message when both checks fail', async () => {
    const fake = installFakeNative().fail('plugin:updater|check', 'x').fail('check_github_update', 'y');
    await mountAndCheck(fake);
    expect(row().textContent).toBe('检查更新v0.2.4');
  });

  it('downloads with progress, installs, releases the update and restarts', async () => {
    const fake = installFakeNative().answer('plugin:updater|check', found).defer('plugin:updater|download')
      .answer('plugin:updater|install', null).answer('plugin:process|restart', null);
    await mountAndCheck(fake);
    await click();
    expect(fake.callsOf('plugin:updater|download')).toEqual([{ rid: 7, timeout: 120000 }]);
    expect(row().textContent).toContain('下载中');
    expect((row() as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('progressbar', { name: '更新进度' }).getAttribute('aria-valuenow')).toBeNull();
    act(() => {
      fake.emit('update-download', { rid: 7, event: 'started', contentLength: 400 });
      fake.emit('update-download', { rid: 7, event: 'progress', chunkLength: 100 });
      fake.emit('update-download', { rid: 8, event: 'progress', chunkLength: 300 }); // another update
      fake.emit('update-download', { rid: 7, event: 'progress', chunkLength: 1 });
    });
    expect(row().textContent).toContain('25%');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
    act(() => fake.emit('update-download', { rid: 7, event: 'progress', chunkLength: 999 }));
    expect(row().textContent).toContain('100%');
    await act(async () => fake.deferred('plugin:updater|download')[0].resolve(null));
    await flush();
    expect(fake.callsOf('plugin:updater|install')).toEqual([{ rid: 7 }]);
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }]);
    expect(fake.count('plugin:process|restart')).toBe(1);
    expect(row().textContent).toContain('重启中');
  });

  it('retries a failed download once with the feed offering the same version', async () => {
    const fake = installFakeNative().answer('plugin:updater|check', found)
      .sequence('plugin:updater|download', () => { throw 'signature mismatch'; }, null)
      .answer('check_github_update', offered).answer('plugin:updater|install', null).answer('plugin:process|restart', null);
    await mountAndCheck(fake);
    await click();
    await flush();
    expect(fake.callsOf('check_github_update')).toEqual([{ expectedVersion: '0.3.0' }]);
    expect(fake.callsOf('plugin:updater|download').map((args) => args.rid)).toEqual([7, 9]);
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }, { rid: 9 }]);
    expect(fake.callsOf('plugin:updater|install')).toEqual([{ rid: 9 }]);
  });

  it.each([
    ['the feed offers nothing', null],
    ['the feed fails', 'fail'],
  ])('keeps the download failure when %s', async (_, answer) => {
    const fake = installFakeNative().answer('plugin:updater|check', found).fail('plugin:updater|download', 'broken');
    if (answer === 'fail') fake.fail('check_github_update', 'feed down');
    else fake.answer('check_github_update', answer);
    await mountAndCheck(fake);
    await click();
    await flush();
    expect(row().textContent).toContain(DOWNLOAD_FAILED);
    expect(fake.count('plugin:updater|download')).toBe(1);
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }]);
  });

  it('fails at once when the fallback update does not download, and checks afresh on the next click', async () => {
    const fake = installFakeNative().fail('plugin:updater|check', 'x').answer('check_github_update', found)
      .fail('plugin:updater|download', 'broken');
    await mountAndCheck(fake);
    await click();
    expect(row().textContent).toContain(DOWNLOAD_FAILED);
    expect(fake.callsOf('check_github_update')).toEqual([{}]);
    await click();
    expect(fake.callsOf('check_github_update')).toEqual([{}, {}]);
    expect(fake.count('plugin:updater|download')).toBe(2);
  });

  it.each([
    ['its reason, then the way to try again', '没有写入 /opt/velkaris 的权限，无法安装更新。', '没有写入 /opt/velkaris 的权限，无法安装更新。点击重试'],
    ['the generic text without a reason of its own', GENERIC_FAILURE, INSTALL_FAILED],
  ])('a failed installation shows %s, and a click installs again without downloading again', async (_, reason, text) => {
    const fake = installFakeNative().answer('plugin:updater|check', found).answer('plugin:updater|download', null)
      .sequence('plugin:updater|install', () => { throw reason; }, null).answer('plugin:process|restart', null);
    await mountAndCheck(fake);
    await click();
    expect(within(row()).getByText(text).className).toBe('update-text update-failure');
    expect((row() as HTMLButtonElement).disabled).toBe(false);
    await click();
    expect(fake.count('plugin:updater|download')).toBe(1);
    expect(fake.count('plugin:updater|install')).toBe(2);
    expect(fake.count('plugin:process|restart')).toBe(1);
  });

  it.each([
    ['the updater', (fake: FakeNative) => fake.answer('plugin:updater|check', { ...found, installable: false })],
    ['the release feed', (fake: FakeNative) =>
      fake.fail('plugin:updater|check', 'offline').answer('check_github_update', { ...found, installable: false })],
  ])('an update %s finds for an installation this user may not replace goes to the package manager', async (_, offer) => {
    const fake = offer(installFakeNative());
    await mountAndCheck(fake);
    // The new version is told of, as any other.
    expect(within(row()).getByText(PACKAGE_MANAGER).className).toBe('update-text');
    expect(screen.getByRole('img', { name: '有新版本' })).toBeTruthy();
    expect(screen.getByTitle('新版本').textContent).toBe('v0.3.0');
    expect(row().getAttribute('title')).toBe('新版本 0.3.0');
    expect(screen.queryByRole('progressbar')).toBeNull();
    // Nothing is held for a download that could only fail at its install.
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }]);
    const checks = () => fake.count('plugin:updater|check') + fake.count('check_github_update');
    const before = checks();
    await click();
    expect(checks()).toBeGreaterThan(before);
    expect(row().textContent).toContain(PACKAGE_MANAGER);
    expect(fake.count('plugin:updater|download')).toBe(0);
    expect(fake.count('plugin:updater|install')).toBe(0);
  });

  it('still checks every 4 hours after an update it may not install, and downloads once it may', async () => {
    const fake = installFakeNative()
      .sequence('plugin:updater|check', { ...found, installable: false }, { ...offered, installable: true })
      .defer('plugin:updater|download');
    await mountAndCheck(fake);
    expect(row().textContent).toContain(PACKAGE_MANAGER);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(14_400_000);
    });
    expect(fake.count('plugin:updater|check')).toBe(2);
    expect(row().textContent).toContain('发现新版本');
    await click();
    expect(fake.callsOf('plugin:updater|download')).toEqual([{ rid: 9, timeout: 120000 }]);
  });

  it('keeps the package manager text when a later check fails', async () => {
    const fake = installFakeNative().answer('plugin:updater|check', { ...found, installable: false });
    await mountAndCheck(fake);
    fake.fail('plugin:updater|check', 'offline').fail('check_github_update', 'offline');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(14_400_000);
    });
    expect(fake.count('check_github_update')).toBe(1);
    expect(within(row()).getByText(PACKAGE_MANAGER).className).toBe('update-text');
    expect(screen.getByTitle('新版本').textContent).toBe('v0.3.0');
  });

  it('a failed download is not retried with a feed update this user may not install', async () => {
    const fake = installFakeNative().answer('plugin:updater|check', found).fail('plugin:updater|download', 'broken')
      .answer('check_github_update', { ...offered, installable: false });
    await mountAndCheck(fake);
    await click();
    await flush();
    expect(row().textContent).toContain(DOWNLOAD_FAILED);
    expect(fake.count('plugin:updater|download')).toBe(1);
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 9 }, { rid: 7 }]);
  });

  it('only restarts after an installation whose restart failed, and checks no more', async () => {
    const fake = installFakeNative().answer('plugin:updater|check', found).answer('plugin:updater|download', null)
      .answer('plugin:updater|install', null).fail('plugin:process|restart', 'exec failed');
    await mountAndCheck(fake);
    await click();
    expect(row().textContent).toContain(RESTART_FAILED);
    await click();
    expect(row().textContent).toContain(RESTART_FAILED);
    expect(fake.count('plugin:process|restart')).toBe(2);
    expect(fake.count('plugin:updater|install')).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(14_400_000);
    });
    expect(fake.count('plugin:updater|check')).toBe(1);
  });

  it('shows a failure in the error colour, and the other states in the normal one', async () => {
    const fake = installFakeNative().fail('plugin:updater|check', 'x').answer('check_github_update', found)
      .fail('plugin:updater|download', 'broken');
    await mountAndCheck(fake);
    expect(within(row()).getByText('发现新版本').className).toBe('update-text');
    await click();
    expect(within(row()).getByText(DOWNLOAD_FAILED).className).toBe('update-text update-failure');
  });

  it('does nothing while the view is busy', async () => {
    const fake = installFakeNative().answer('plugin:updater|check', found);
    render(<Row busy />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect((row() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(row());
    await flush();
    expect(fake.count('plugin:updater|download')).toBe(0);
  });

  it('a click without a held update checks first and stops when nothing is found', async () => {
    const fake = installFakeNative();
    render(<Row />);
    await flush();
    await click();
    expect(fake.count('plugin:updater|check')).toBe(1);
    expect(fake.count('plugin:updater|download')).toBe(0);
  });

  it('releases a held update and stops its timers when the view goes away', async () => {
    const fake = installFakeNative().answer('plugin:updater|check', found);
    const { view } = await mountAndCheck(fake);
    view.unmount();
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(14_400_000);
    });
    expect(fake.count('plugin:updater|check')).toBe(1);
  });

  it('releases an update found after the view went away', async () => {
    const fake = installFakeNative().defer('plugin:updater|check');
    const { view } = await mountAndCheck(fake);
    view.unmount();
    await act(async () => fake.deferred('plugin:updater|check')[0].resolve(found));
    await flush();
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }]);
  });
});
