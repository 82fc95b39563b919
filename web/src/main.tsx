import { startApplication } from './app/bootstrap';
import './styles/kit.css';
import './styles/app.css';
import './styles/workspace.css';

startApplication();
