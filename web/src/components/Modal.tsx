// A modal dialog on the native dialog element. Escape asks the owner to close (unless closing is
// disabled); the content is drawn only while open.
import { type ReactNode, useEffect, useRef } from 'react';
import { Portal } from '@headlessui/react';
import { X } from 'lucide-react';

export interface ModalProps {
  open: boolean;
  title: string;
  onClose: () => void;
  children: ReactNode;
  closeLabel?: string; // the close button's label; default "关闭" followed by the title
  closeDisabled?: boolean;
  wide?: boolean; // 520 px instead of 400 px
  tall?: boolean; // 540 px high
  className?: string;
}

export function Modal({ open, title, onClose, children, closeLabel, closeDisabled, wide, tall, className }: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);
  // Menus of the pickers inside open in the dialog's own layer (a page-level layer would sit below it).
  const layer = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      dialog.showModal();
      dialog.focus({ preventScroll: true });
    } else if (!open && dialog.open) {
      dialog.close();
    }
  }, [open]);

  useEffect(() => {
    const dialog = ref.current;
    return () => {
      if (dialog?.open) dialog.close();
    };
  }, []);

  const classes = ['modal', wide ? 'modal-wide' : '', tall ? 'modal-tall' : '', className ?? ''].filter(Boolean).join(' ');
  return (
    <dialog
      ref={ref}
      className={classes}
      aria-label={title}
      tabIndex={-1}
      onCancel={(event) => {
        // The dialog never closes by itself: its owner decides.
        event.preventDefault();
        if (!closeDisabled) onClose();
      }}
    >
      {open && (
        <Portal.Group target={layer}>
          <header className="modal-header">
            <h2 className="modal-title">{title}</h2>
            <button
              type="button"
              className="plain-button icon-button"
              aria-label={closeLabel ?? `关闭${title}`}
              title={closeLabel ?? `关闭${title}`}
              disabled={closeDisabled}
              onClick={onClose}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </header>
          <div className="modal-body">{children}</div>
        </Portal.Group>
      )}
      {/* Never empty: a menu's portal removes an empty target on closing, and the next menu's lands in the body. */}
      <div ref={layer} className="modal-layer"><span hidden /></div>
    </dialog>
  );
}
