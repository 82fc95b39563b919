import { Fragment, StrictMode, useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { LuCopy, LuLanguages, LuMic, LuSettings, LuTrash2 } from 'react-icons/lu';
import {
  ActionMenu, Alert, Avatar, Badge, Button, Card, Checkbox, Collapse, ConfirmDialog, CopyIconButton, EmptyState, Field,
  Flex, IconButton, Link, Modal, Popover, ScrollArea, Section, Segmented, Select, Spinner, StateCard, Switch, Tabs, Text,
  TextField, Tooltip, UIProvider, useToast, type ButtonVariant, type KitLocale, type ThemeMode,
} from '../src/kit';
import { appThemeOverrides } from '../src/theme';
import '../src/styles/kit.css';
import '../src/styles/app.css';
import '../src/styles/workspace.css';
import './gallery.css';
import { holdApplication } from './app_view';
import { installDemoBridge, WorkspaceView } from './workspace_view';

const params = new URLSearchParams(location.search);
const mode = (params.get('mode') === 'light' ? 'light' : 'dark') as ThemeMode;
const dir = params.get('dir') === 'rtl' ? 'rtl' : 'ltr';
const locale = (params.get('locale') === 'ru' ? 'ru' : 'en') as KitLocale;
document.documentElement.dir = dir;
document.documentElement.lang = dir === 'rtl' ? 'ar' : locale;

const VARIANTS: ButtonVariant[] = ['solid', 'soft', 'surface', 'pad', 'outline', 'ghost'];
const TONES = ['neutral', 'primary', 'success', 'warning', 'danger', 'info'];

const LANGUAGES = [
  { value: 'de', label: 'German' }, { value: 'en', label: 'English' }, { value: 'es', label: 'Spanish' },
  { value: 'fi', label: 'Finnish', disabled: true }, { value: 'fr', label: 'French' }, { value: 'fy', label: 'Frisian' },
  { value: 'it', label: 'Italian' }, { value: 'ja', label: 'Japanese' }, { value: 'ka', label: 'Georgian' },
  { value: 'ru', label: 'Russian' }, { value: 'uk', label: 'Ukrainian' }, { value: 'zh', label: 'Chinese' },
];

function Sections({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  return <Section className="gallery-section" testId={testId}><h2>{title}</h2>{children}</Section>;
}

function ButtonsSection() {
  return (
    <Sections title="Buttons" testId="buttons">
      <div className="gallery-matrix">
        <span />
        {VARIANTS.map((v) => <Text key={v} tone="muted" fs="12px">{v}</Text>)}
        {TONES.map((tone) => (
          <Fragment key={tone}>
            <Text tone="muted" fs="12px">{tone}</Text>
            {VARIANTS.map((v) => <Button key={`${tone}-${v}`} v={v} tone={tone} size={2} testId={`btn-${tone}-${v}`}>Action</Button>)}
          </Fragment>
        ))}
      </div>
      <div className="gallery-row">
        {[1, 2, 3, 4].map((s) => <Button key={s} size={s as 1} tone="primary" testId={`btn-size-${s}`}>Size {s}</Button>)}
        <Button loading leftIcon={<LuMic size={15} />} testId="btn-loading">Loading</Button>
        <Button disabled testId="btn-disabled">Disabled</Button>
        <Button asChild disabled><a href="#nowhere" data-testid="btn-aslink">As link</a></Button>
        <IconButton aria-label="Settings" icon={<LuSettings size={16} />} badge={120} badgeTestId="badge-120" testId="icon-badge" />
        <IconButton aria-label="Delete" tone="danger" v="ghost" icon={<LuTrash2 size={16} />} />
        <IconButton aria-label="Busy" loading icon={<LuCopy size={16} />} />
        <Spinner size={4} />
      </div>
    </Sections>
  );
}

function DisplaySection() {
  const [open, setOpen] = useState(true);
  return (
    <Sections title="Text, badges, status" testId="display">
      <div className="gallery-row">
        {['neutral', 'primary', 'success', 'warning', 'danger', 'info', 'muted'].map((t) => <Text key={t} tone={t}>{t}</Text>)}
      </div>
      <div className="gallery-row">
        {[1, 2, 3, 4].map((s) => <Badge key={s} size={s as 1} tone="primary" testId={`badge-size-${s}`}>Live</Badge>)}
        {TONES.map((t) => <Badge key={t} tone={t}>{t}</Badge>)}
        <Badge tone="danger" v="solid">solid</Badge><Badge tone="info" v="outline">outline</Badge>
        {[1, 2, 3, 4].map((s) => <Avatar key={s} size={s as 1} fallback="K" />)}
        <Avatar size={56} fallback="A" alt="Account" testId="avatar-custom" />
      </div>
      <Alert tone="info" title="Heads up">Transcription starts when a source is chosen.</Alert>
      <Alert tone="danger" title="Microphone unavailable" testId="alert-danger">Pick another input.</Alert>
      <StateCard tone="warning" title="Key missing" description="Add a provider key in Settings." action={<Button size={2}>Open</Button>} />
      <EmptyState description="Nothing was said yet." />
      <Card v="surface" size={3} testId="card"><Text>Surface card, size 3</Text></Card>
      <Section sectionOpacity={0.72} p={3} testId="section-72"><Text>Section at 72%</Text></Section>
      <div className="gallery-row">
        <Button size={2} v="surface" onClick={() => setOpen((o) => !o)} testId="collapse-toggle">Toggle</Button>
        <Link href="#terms" underline="hover">Terms of use</Link>
        <Link href="#privacy" underline="always">Privacy</Link>
      </div>
      <Collapse open={open} testId="collapse"><Text tone="muted">Collapsible content that slides open.</Text></Collapse>
      <ScrollArea highlights scrollbars="vertical" className="gallery-scroll" testId="scroll">
        <div className="gallery-tall">
          {Array.from({ length: 30 }, (_, i) => <p key={i} className="kui-text">Transcript line {i + 1}</p>)}
        </div>
      </ScrollArea>
    </Sections>
  );
}

function OverlaySection() {
  const toast = useToast();
  const [modal, setModal] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [locked, setLocked] = useState(false);
  const [lang, setLang] = useState<string | null>('de');
  return (
    <Sections title="Dialogs, toasts, popovers" testId="overlays">
      <div className="gallery-row">
        <Button tone="primary" onClick={() => setModal(true)} testId="open-modal">Open dialog</Button>
        <Button v="surface" onClick={() => setConfirm(true)} testId="open-confirm">Confirm</Button>
        <Button v="surface" onClick={() => setLocked(true)} testId="open-locked">Locked confirm</Button>
        <Button v="soft" onClick={() => toast.success({ title: 'Saved', message: 'Settings stored.' })} testId="toast-success">Success toast</Button>
        <Button v="soft" tone="danger" onClick={() => toast.error({ title: 'Failed', duration: 600, closeButton: true })} testId="toast-short">Short toast</Button>
        <Button v="soft" onClick={() => toast.info({ title: 'Sticky', duration: null, action: { label: 'Undo' } })} testId="toast-sticky">Sticky</Button>
        <CopyIconButton text="Copied from the gallery" label="Copy text" testId="copy" />
      </div>
      <div className="gallery-row">
        <Tooltip content="Settings" testId="tooltip">
          <IconButton aria-label="Open settings" icon={<LuSettings size={16} />} testId="tooltip-trigger-button" />
        </Tooltip>
        {/* Hovering never opens this one within a test, so only focus can. */}
        <Tooltip content="Focus only" testId="tooltip-slow" delayDuration={600000}>
          <IconButton aria-label="Microphone" icon={<LuMic size={16} />} testId="tooltip-slow-button" />
        </Tooltip>
        <Popover trigger={<Button v="surface" testId="popover-trigger">Popover</Button>} testId="popover" align="end">
          <Flex col g={2} p={2}><Text>Panel content</Text><Button size={2}>Inside</Button></Flex>
        </Popover>
        <ActionMenu testId="menu" trigger={<Button v="surface" leftIcon={<LuLanguages size={15} />} testId="menu-trigger">Language</Button>}
          items={[
            { key: 'en', label: 'English', onSelect: () => toast.info('English') },
            { key: 'ru', label: 'Русский', onSelect: () => toast.info('Русский') },
            { key: 'de', label: 'Deutsch', shortcut: 'D', onSelect: () => toast.info('Deutsch') },
            { key: 'more', label: 'More', children: [{ key: 'ar', label: 'العربية', onSelect: () => toast.info('Arabic') }] },
            { key: 'reset', label: 'Reset', tone: 'danger', separatorBefore: true, confirm: { title: 'Reset language?', message: 'Back to the default.' }, onSelect: () => toast.warning('Reset') },
          ]} />
        <ActionMenu testId="menu-empty" items={[]} trigger={<Button v="ghost" testId="menu-empty-trigger">Empty menu</Button>} />
      </div>
      <div className="gallery-clip" data-testid="clip">
        <Popover trigger={<Button size={2} testId="clip-trigger">In a scroller</Button>} testId="clip-popover" onOpenAutoFocus={(e) => e.preventDefault()}>
          <Text>Clipped</Text>
        </Popover>
        <div className="gallery-clip-inner" />
      </div>
      <div className="gallery-bottom">
        <Popover trigger={<Button size={2} v="surface" testId="bottom-trigger">Near the bottom</Button>} testId="bottom-popover">
          <Flex col g={1} p={2} w={200}>{[1, 2, 3, 4].map((i) => <Text key={i}>Row {i}</Text>)}</Flex>
        </Popover>
      </div>

      <Modal open={modal} onOpenChange={setModal} testId="modal" ariaLabelledBy="modal-title">
        <Modal.Header>
          <div className="kui-modal-title-wrap"><h2 className="kui-modal-title" id="modal-title">Consent</h2></div>
        </Modal.Header>
        <Modal.Body>
          <Flex col g={3}>
            <TextField placeholder="Name" testId="modal-name" />
            <Select items={LANGUAGES} value={lang} onValueChange={setLang} testId="modal-select" ariaLabel="Language" />
            <div className="gallery-row" role="radiogroup" aria-label="Plan">
              <label><input type="radio" name="plan" value="free" data-testid="modal-plan-free" /> Free</label>
              <label><input type="radio" name="plan" value="paid" defaultChecked data-testid="modal-plan-paid" /> Paid</label>
            </div>
            <Checkbox label="I accept" testId="modal-accept" />
          </Flex>
        </Modal.Body>
        <Modal.Footer>
          <Modal.Close className="kui-button" data-variant="surface" data-tone="neutral" data-size="3" data-testid="modal-close">Close</Modal.Close>
          <Button tone="primary" onClick={() => setModal(false)} testId="modal-ok">Accept</Button>
        </Modal.Footer>
      </Modal>
      <ConfirmDialog open={confirm} onOpenChange={setConfirm} title="Delete transcript?" description="This cannot be undone."
        message="Both channels are cleared." confirmLabel="Delete" tone="danger" testId="confirm"
        onConfirm={() => { setConfirm(false); toast.success('Deleted'); }} />
      <ConfirmDialog open={locked} onOpenChange={setLocked} title="Working" cancelDisabled testId="locked"
        onConfirm={() => setLocked(false)} />
    </Sections>
  );
}

function FormsSection() {
  const [name, setName] = useState('');
  const [lang, setLang] = useState<string | null>('gone');
  const [mode, setMode] = useState('transcribe');
  const [tab, setTab] = useState('live');
  return (
    <Sections title="Fields, selects, tabs" testId="forms">
      <Field label="Provider key" helperText="Stored in the keyring." required>
        <TextField floatingLabel="API key" value={name} onChange={(e) => setName(e.target.value)} clearable testId="key-field" />
      </Field>
      <Field label="Email" error="Enter a valid address.">
        <TextField placeholder="name@example.com" invalid testId="email-field" />
      </Field>
      <div className="gallery-row">
        <Checkbox label="Checked" defaultChecked testId="check-on" />
        <Checkbox label="Mixed" checked="indeterminate" testId="check-mixed" />
        <Checkbox label="Disabled" disabled />
        <Switch aria-label="Channel" defaultChecked testId="switch" />
        <Segmented value={mode} onValueChange={setMode} testId="mode"
          items={[{ value: 'transcribe', label: 'Transcribe' }, { value: 'translate', label: 'Translate' }]} />
      </div>
      <div className="gallery-row">
        <div className="gallery-narrow">
          <Select items={LANGUAGES} value={lang} onValueChange={setLang} selectedFallbackLabel="Unavailable device" clearable
            testId="select" ariaLabel="Target language" />
        </div>
        <div className="gallery-narrow">
          <Select items={LANGUAGES} value={null} onValueChange={() => {}} floatingLabel="Output" testId="select-floating" />
        </div>
        <div className="gallery-narrow"><Select items={[]} value={null} testId="select-empty" /></div>
      </div>
      <div className="gallery-narrow" data-testid="tabs-box">
        <Tabs.Root value={tab} onValueChange={setTab}>
          <Tabs.List aria-label="Workspace">
            {['live', 'settings', 'history', 'devices', 'account', 'about'].map((v) => (
              <Tabs.Trigger key={v} value={v} data-testid={`tab-${v}`}>{v[0].toUpperCase() + v.slice(1)}</Tabs.Trigger>
            ))}
          </Tabs.List>
          {['live', 'settings', 'history', 'devices', 'account', 'about'].map((v) => (
            <Tabs.Content key={v} value={v} data-testid={`panel-${v}`}><Text>{v} panel</Text></Tabs.Content>
          ))}
        </Tabs.Root>
      </div>
    </Sections>
  );
}

function Gallery() {
  return (
    <UIProvider mode={mode} themeOverrides={mode === 'dark' ? appThemeOverrides : undefined} locale={locale}
      className={mode === 'dark' ? 'translate-ui-root' : undefined} toastPosition="top-right" testId="ui">
      <main className="gallery" data-testid="gallery">
        <ButtonsSection />
        <DisplaySection />
        <OverlaySection />
        <FormsSection />
      </main>
    </UIProvider>
  );
}

const view = params.get('view');
const workspaceView = view === 'workspace';
if (view === 'workspace' || view === 'app') document.documentElement.classList.add(workspaceView ? 'workspace-view' : 'app-view');
if (workspaceView && params.has('demo')) installDemoBridge();
if (view === 'app') {
  holdApplication();
} else {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>{workspaceView ? <WorkspaceView locale={params.get('locale')} /> : <Gallery />}</StrictMode>,
  );
}
